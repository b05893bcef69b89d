#pragma once

#include "quorel_toolkit/export.h"

#include <QObject>

namespace quorel::toolkit {

// The application's lifecycle as the runner reports it to the application.
class QUOREL_TOOLKIT_EXPORT Lifecycle : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
public:
    enum class State { detached, resumed, inactive, hidden, paused };
    Q_ENUM(State)

    explicit Lifecycle(QObject* parent = nullptr) : QObject(parent) {}

    State state() const { return state_; }
    // Main thread; notifies only on a change.
    void setState(State state);

signals:
    void stateChanged(quorel::toolkit::Lifecycle::State state);

private:
    State state_ = State::resumed;
};

} // namespace quorel::toolkit
