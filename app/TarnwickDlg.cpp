// The capture dialog: construction, the binding of its two fields, its start state, the About
// item of its system menu and its own icon when minimised.

#include "app/TarnwickDlg.h"

#include "app/AboutDlg.h"

CTarnwickDlg::CTarnwickDlg(CWnd* pParent) : CDialog(CTarnwickDlg::IDD, pParent)
{
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
    m_bUseCallback = FALSE;
}

CTarnwickDlg::~CTarnwickDlg() {}

void CTarnwickDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_EDIT_SAVETO, m_editSaveTo);
    DDX_Control(pDX, IDC_EDIT_URL, m_editURL);
}

BEGIN_MESSAGE_MAP(CTarnwickDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_CAPTURE_PIC, OnCapturePic)
END_MESSAGE_MAP()

BOOL CTarnwickDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    // IDM_ABOUTBOX must be in the range of system commands the program may use.
    static_assert((IDM_ABOUTBOX & 0xFFF0) == IDM_ABOUTBOX);
    static_assert(IDM_ABOUTBOX < 0xF000);

    CMenu* pSysMenu = GetSystemMenu(FALSE);
    if (pSysMenu != NULL) {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    ((CButton*)GetDlgItem(IDC_RADIO_CALLBACK))->SetCheck(1);
    m_editSaveTo.SetWindowText("Test.bmp");

    return TRUE;
}

void CTarnwickDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

// Drawn by the program only while minimised: the icon centred in the client area.
void CTarnwickDlg::OnPaint()
{
    if (IsIconic()) {
        CPaintDC dc(this);

        SendMessage(WM_ICONERASEBKGND, (WPARAM)dc.GetSafeHdc(), 0);

        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        int x = (rect.Width() - cxIcon + 1) / 2;
        int y = (rect.Height() - cyIcon + 1) / 2;

        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

// The platform shows this while the minimised window is dragged.
HCURSOR CTarnwickDlg::OnQueryDragIcon() { return (HCURSOR)m_hIcon; }
