#pragma once

// One preparation of a preview source, settled once: with the source, with none when it was
// cancelled first, or with the preparation's failure. A source that arrives after the
// cancellation is released at once and never handed out.

#include "preview/prepared_preview_source.h"

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quorel::preview {

class PreviewPreparation : public std::enable_shared_from_this<PreviewPreparation> {
public:
    using Prepare = std::function<QCoro::Task<PreparedPreviewSource>()>;
    using Cancel = std::function<QCoro::Task<void>()>;

    static std::shared_ptr<PreviewPreparation> create(Prepare prepare, Cancel cancel = {});

    // Runs the prepare action the first time and answers the one-shot result; a cancellation
    // answers none at once even while the action still runs.
    QCoro::Task<std::optional<PreparedPreviewSource>> start();

    // Settles the result with none. The first call runs the cancel action, but only when the
    // preparation had started; every call answers the same future, which never fails.
    QFuture<void> cancel();

    bool started() const { return started_; }
    bool settled() const { return settled_; }

private:
    PreviewPreparation(Prepare prepare, Cancel cancel);
    QCoro::Task<void> run();
    void settle(std::optional<PreparedPreviewSource> source, std::exception_ptr failure);

    Prepare prepare_;
    Cancel cancel_;
    QPromise<std::optional<PreparedPreviewSource>> result_;
    QFuture<std::optional<PreparedPreviewSource>> resultFuture_;
    bool settled_ = false;
    bool started_ = false;
    std::optional<QFuture<void>> cancelled_;
};

} // namespace quorel::preview
