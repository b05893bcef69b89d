#pragma once

// Thin POSIX socket helpers shared by the clock sync and the audio transport. Every send uses
// MSG_NOSIGNAL, every call is retried on EINTR, and waits use poll.

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quorel::engine {

enum class WaitResult { Ready, Timeout, Failed };

// Waits up to timeoutMs for the socket to become readable (or writable). A hang-up or error
// condition counts as ready, so that the following call reports it.
WaitResult waitReadable(int fd, int timeoutMs);
WaitResult waitWritable(int fd, int timeoutMs);

// SO_RCVTIMEO and SO_SNDTIMEO in milliseconds.
bool setSocketTimeouts(int fd, int milliseconds);
bool setNoDelay(int fd);
bool setNonBlocking(int fd, bool nonBlocking);

// Sends all n bytes, repeating partial sends.
bool sendAll(int fd, const void* data, size_t n);

// Receives all n bytes, repeating partial receives; each receive is bounded by the socket's
// own time-out.
bool receiveAll(int fd, void* data, size_t n);

// Receives all n bytes within limitMs, looking at the stop flag at least every 100 ms.
// True only when every byte arrived and the stop flag is clear.
bool receiveExactly(int fd, void* data, size_t n, const std::atomic<bool>& stop, int64_t limitMs);

// Receives one datagram into data (capacity bytes) and returns its real length, which can exceed
// capacity (the excess is discarded), or -1 on failure or time-out. from may be null.
ssize_t receiveDatagram(int fd, void* data, size_t capacity, sockaddr_in* from);

// Sends one datagram (to a connected peer when to is null); returns the bytes sent or -1.
ssize_t sendDatagram(int fd, const void* data, size_t n, const sockaddr_in* to);

enum class AcceptResult { Accepted, Retry, Failed };

// Accepts one connection. Transient errors (an aborted connection, a signal) give Retry at once;
// running out of descriptors backs off for 200 ms and gives Retry; anything else gives Failed.
AcceptResult acceptConnection(int listenFd, int& accepted);

// Shuts a socket down in both directions when open, so that blocked calls on it return.
void shutdownSocket(int fd);
// Closes a socket when open and marks it closed (-1).
void closeSocket(int& fd);

} // namespace quorel::engine
