#pragma once

// What a preparation yields: the path to open, a fallback path, and an optional release action
// that gives back whatever the preparation holds. Copies share one release: the action runs at
// most once, and every call answers the same future.

#include <QFuture>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorel::preview {

class PreparedPreviewSource {
public:
    using Release = std::function<QCoro::Task<void>()>;

    explicit PreparedPreviewSource(std::string path,
                                   std::optional<std::string> fallbackPath = std::nullopt,
                                   Release release = {});

    const std::string& path() const { return state_->path; }
    const std::optional<std::string>& fallbackPath() const { return state_->fallbackPath; }

    // Runs the release action the first time; its failure is carried by the future.
    QFuture<void> release() const;

    // The same source (copies of one preparation), not merely equal paths.
    bool sameAs(const PreparedPreviewSource& other) const { return state_ == other.state_; }

private:
    struct State {
        std::string path;
        std::optional<std::string> fallbackPath;
        Release release;
        std::optional<QFuture<void>> released;
    };
    std::shared_ptr<State> state_;
};

} // namespace quorel::preview
