#pragma once

#include "quorel_toolkit/binary_messenger.h"
#include "quorel_toolkit/export.h"
#include "quorel_toolkit/method_response.h"

namespace quorel::toolkit {

// The answer handle of one method call. The first answer counts. A handle released without an
// answer answers the caller with the error "no_reply", so that nobody waits for ever.
class QUOREL_TOOLKIT_EXPORT MethodResult {
public:
    explicit MethodResult(BinaryReply reply) : reply_(std::move(reply)) {}
    ~MethodResult();
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void success(EncodableValue value = {});
    void error(std::string code, std::string message = {}, EncodableValue details = {});
    void notImplemented();
    void respond(const MethodResponse& response);

    bool answered() const { return answered_; }

private:
    BinaryReply reply_;
    bool answered_ = false;
};

} // namespace quorel::toolkit
