#include "platform/mfc/UiWaitPump.h"

#include "platform/mfc/CommandWait.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <climits>

bool AfxUiWaitPump::Pump(DWORD timeoutMs, LONG framesReceived)
{
    AfxCommandWait* command = AfxCommandWait::Current();
    if (command != nullptr)
        command->Waiting(framesReceived);
    // With a waiting command the dialog's own gate sorts its input; without one no input is
    // taken, so that nothing starts while the thread is inside a wait.
    QEventLoop::ProcessEventsFlags flags = command != nullptr && command->GatesInput()
                                               ? QEventLoop::AllEvents
                                               : QEventLoop::ExcludeUserInputEvents;
    QEventLoop loop;
    if (timeoutMs == 0) {
        loop.processEvents(flags);
    } else {
        QTimer end;
        end.setSingleShot(true);
        end.setTimerType(Qt::PreciseTimer);
        QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
        end.start(static_cast<int>(std::min<DWORD>(timeoutMs, INT_MAX)));
        loop.exec(flags);
    }
    if (command == nullptr)
        return false;
    command->Resumed();
    return command->StopRequested();
}

void AfxUiWaitPump::StreamNoticed(const StreamNotice& notice)
{
    AfxCommandWait* command = AfxCommandWait::Current();
    if (command != nullptr)
        command->Reconnecting(notice.kind == StreamNotice::Kind::Closed ||
                              notice.kind == StreamNotice::Kind::Asking);
}

void AfxUiWaitPump::RunWaitEnded()
{
    if (AfxCommandWait* command = AfxCommandWait::Current())
        command->RunWaitEnded();
}

void AfxInstallUiWaitPump()
{
    static AfxUiWaitPump pump;
    if (GetWaitPump() == nullptr)
        SetWaitPump(&pump);
}
