#pragma once

#include <QObject>
#include <QString>

namespace quorel::features::library {

// One opening of the scan page by the library page: it ends once, with the scan page's result
// ("" or "manual"), or "" when the library page goes away first.
class LibraryScanRoute : public QObject {
    Q_OBJECT
public:
    bool done() const { return done_; }
    const QString& result() const { return result_; }
    void finish(const QString& result) {
        if (done_) {
            return;
        }
        done_ = true;
        result_ = result;
        emit finished(result);
    }

signals:
    void finished(const QString& result);

private:
    bool done_ = false;
    QString result_;
};

} // namespace quorel::features::library
