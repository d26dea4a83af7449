#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGTERM (the desktop session ending, a service manager stopping the
// program) into a call on the event loop, so the program can end as its Exit
// command does, with the settings and the list saved, instead of dying where
// it stands. One object per process; the default action comes back with its end.
class TerminationRequest : public QObject {
public:
    explicit TerminationRequest(std::function<void()> onRequest);
    ~TerminationRequest() override;
    TerminationRequest(const TerminationRequest&) = delete;
    TerminationRequest& operator=(const TerminationRequest&) = delete;

private:
    std::function<void()> onRequest_;
    QSocketNotifier* notifier_ = nullptr;
};
