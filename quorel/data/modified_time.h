#pragma once

#include <cstdint>
#include <ctime>

struct stat;

namespace quorel::data {

// A modification time as milliseconds since the Unix epoch, floored (also before 1970), the one
// form that source keys and stored originals compare.
int64_t modifiedMs(const struct timespec& time);
int64_t modifiedMs(const struct stat& status);

} // namespace quorel::data
