/*
 * Derives the scan preview strip's texts and enabled states from the scan preview controller it
 * follows, and turns the strip's controls into detached controller calls. setController moves the
 * single subscription, so every change of the controller re-emits `changed`. `_follow` drops a
 * pending drag when a different entry becomes active. While the thumb is dragged, the drag
 * position replaces the controller's position in every time shown, until release seeks. Each
 * control hands the controller to its coroutine through a QPointer, so a call that runs after the
 * controller is gone does nothing.
 */
#include "features/library/scan_preview_strip_state.h"

#include <algorithm>
#include <cmath>

#include <QQmlEngine>

#include "app/components/report_action.h"
#include "app/components/shared_ui.h"
#include "features/library/scan_formats.h"

namespace quorel::features::library {

namespace {

using preview::PreviewState;

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

ScanPreviewStripState::ScanPreviewStripState(QObject* parent) : QObject(parent) {}

void ScanPreviewStripState::componentComplete() {
    // Outside a QML engine, messages_ keeps whatever attach set.
    if (QQmlEngine* engine = qmlEngine(this)) {
        messages_ = &app::SharedUi::of(*engine).messages();
    }
}

void ScanPreviewStripState::setController(preview::ScanPreviewController* controller) {
    // Setting the same controller again keeps the subscription and emits nothing.
    if (controller == controller_) {
        return;
    }
    // The old controller's subscription is dropped first, so a replaced controller no longer
    // drives this strip.
    QObject::disconnect(subscription_);
    controller_ = controller;
    if (controller_) {
        subscription_ = connect(controller_, &preview::ScanPreviewController::changed, this,
                                &ScanPreviewStripState::_follow);
    }
    // The new controller is read at once, also when it is null, so every derived property
    // refreshes.
    _follow();
}

void ScanPreviewStripState::setEnabled(bool enabled) {
    if (enabled != enabled_) {
        enabled_ = enabled;
        emit changed();
    }
}

void ScanPreviewStripState::setCompact(bool compact) {
    if (compact != compact_) {
        compact_ = compact;
        emit changed();
    }
}

void ScanPreviewStripState::setOpenAvailable(bool available) {
    if (available != openAvailable_) {
        openAvailable_ = available;
        emit changed();
    }
}

void ScanPreviewStripState::_follow() {
    const auto entry = controller_ ? controller_->entry() : std::nullopt;
    // Only an active preview of a different entry resets the drag, so a pause or a position update
    // of the same entry keeps a drag in progress.
    if (entry && controller_->isActive() && entry->key != entryKey_) {
        entryKey_ = entry->key;
        dragPosition_.reset();
    }
    emit changed();
}

bool ScanPreviewStripState::shown() const {
    return controller_ && controller_->entry() && controller_->isActive();
}

QString ScanPreviewStripState::name() const {
    const auto entry = shown() ? controller_->entry() : std::nullopt;
    return entry ? QString::fromStdString(entry->name) : QString();
}

bool ScanPreviewStripState::loading() const {
    return shown() && controller_->state() == PreviewState::loading;
}

bool ScanPreviewStripState::playing() const {
    return shown() && controller_->state() == PreviewState::playing;
}

bool ScanPreviewStripState::failed() const {
    return shown() && controller_->state() == PreviewState::failed;
}

bool ScanPreviewStripState::finished() const {
    // A failed preview counts as finished, so the toggle starts it again instead of pausing.
    return failed() || (shown() && controller_->state() == PreviewState::completed);
}

QString ScanPreviewStripState::toggleTooltip() const {
    if (finished()) {
        return u8("重新试听");
    }
    return playing() ? u8("暂停试听") : u8("继续试听");
}

bool ScanPreviewStripState::toggleEnabled() const {
    return enabled_ && !loading();
}

int64_t ScanPreviewStripState::_shownPosition() const {
    if (!shown()) {
        return 0;
    }
    const int64_t duration = controller_->durationMs();
    // The position is clamped to the duration. For example, a drag at 90000 on a 60000 ms preview
    // shows 60000, and a negative position shows 0.
    const double position = dragPosition_ ? *dragPosition_ : double(controller_->positionMs());
    // Without a known duration (below 1 ms), the position shows as 0.
    if (duration < 1) {
        return 0;
    }
    return int64_t(std::clamp(position, 0.0, double(duration)));
}

QString ScanPreviewStripState::statusText() const {
    if (loading()) {
        return u8("正在准备试听…");
    }
    if (failed()) {
        return u8("暂时无法试听");
    }
    const int64_t duration = shown() ? controller_->durationMs() : 0;
    return scanDuration(_shownPosition()) + u8(" / ") + scanDuration(duration);
}

bool ScanPreviewStripState::showSlider() const {
    return shown() && !compact_ && !failed();
}

double ScanPreviewStripState::sliderTo() const {
    const int64_t duration = shown() ? controller_->durationMs() : 0;
    // The slider's range never collapses to 0: with no duration it runs to 1.
    return duration < 1 ? 1.0 : double(duration);
}

double ScanPreviewStripState::sliderValue() const {
    return double(_shownPosition());
}

bool ScanPreviewStripState::sliderEnabled() const {
    return enabled_ && !loading() && shown() && controller_->durationMs() >= 1;
}

QString ScanPreviewStripState::sliderSpokenValue() const {
    return scanDuration(_shownPosition());
}

bool ScanPreviewStripState::showErrorBlock() const {
    return shown() && !compact_ && failed();
}

QString ScanPreviewStripState::errorBlockText() const {
    const QString error = shown() ? controller_->errorText() : QString();
    // An empty controller error falls back to the generic hint about other players.
    return error.isEmpty() ? u8("此格式暂时无法试听，可以使用其他播放器打开。") : error;
}

bool ScanPreviewStripState::showOpenButton() const {
    return showErrorBlock() && openAvailable_;
}

void ScanPreviewStripState::_report(std::function<QCoro::Task<void>()> action, const char* what) {
    // The task runs detached. reportAction turns its failure into a message through messages_, and
    // `what` names the run.
    app::runDetached(app::reportAction(this, messages_, std::move(action)), what);
}

void ScanPreviewStripState::toggle() {
    if (!shown() || !toggleEnabled()) {
        return;
    }
    // Only a QPointer goes into each coroutine, so a controller destroyed before the task runs is
    // skipped.
    QPointer<preview::ScanPreviewController> controller = controller_;
    // A finished or failed preview is started again with play on its entry rather than toggled.
    if (finished()) {
        const auto entry = controller_->entry();
        _report(
            [controller, entry]() -> QCoro::Task<void> {
                if (controller && entry) {
                    QCoro::Task<void> playing = controller->play(*entry);
                    co_await playing;
                }
            },
            "Replaying the scan preview");
        return;
    }
    _report(
        [controller]() -> QCoro::Task<void> {
            if (controller) {
                QCoro::Task<void> toggling = controller->togglePause();
                co_await toggling;
            }
        },
        "Pausing or resuming the scan preview");
}

void ScanPreviewStripState::closePreview() {
    // Unlike toggle, closing checks neither shown nor enabled.
    QPointer<preview::ScanPreviewController> controller = controller_;
    _report(
        [controller]() -> QCoro::Task<void> {
            if (controller) {
                QCoro::Task<void> stopping = controller->stop();
                co_await stopping;
            }
        },
        "Closing the scan preview");
}

void ScanPreviewStripState::drag(double positionMs) {
    // A drag on a disabled slider is ignored, so no drag position is kept and the controller's
    // position stays shown.
    if (!sliderEnabled()) {
        return;
    }
    dragPosition_ = positionMs;
    emit changed();
}

void ScanPreviewStripState::release(double positionMs) {
    // The drag ends even when the slider is disabled, so the shown position always returns to the
    // controller's.
    dragPosition_.reset();
    emit changed();
    if (!sliderEnabled()) {
        return;
    }
    // The position is rounded to whole milliseconds, so 1234.5 seeks to 1235.
    const int64_t position = std::llround(positionMs);
    QPointer<preview::ScanPreviewController> controller = controller_;
    _report(
        [controller, position]() -> QCoro::Task<void> {
            if (controller) {
                QCoro::Task<void> seeking = controller->seek(position);
                co_await seeking;
            }
        },
        "Seeking in the scan preview");
}

} // namespace quorel::features::library
