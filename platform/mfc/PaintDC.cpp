/*
 * Pairs BeginPaint with EndPaint over the object's lifetime, keeping the window handle so that
 * both calls name the same window.
 */
#include "platform/mfc/PaintDC.h"

#include "platform/mfc/DeviceContext.h"
#include "platform/mfc/Wnd.h"

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr)
{
    m_hDC = BeginPaint(m_hWnd);
}

CPaintDC::~CPaintDC() { EndPaint(m_hWnd, m_hDC); }
