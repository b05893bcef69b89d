/*
 * Decodes each argument with a fresh stateless decoder, so one bad argument cannot affect the
 * next.
 */
#include "program_arguments.h"

#include <QStringDecoder>

#include <cstring>

namespace quorel::runner {

QStringList programArguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        // A null entry before argc ends the list early.
        if (argv[i] == nullptr) {
            break;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(QByteArrayView(argv[i], qsizetype(std::strlen(argv[i]))));
        arguments << (decoder.hasError() ? QString() : text);
    }
    return arguments;
}

} // namespace quorel::runner
