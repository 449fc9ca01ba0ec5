// Runtime PM's work queue, for the bus code and the test API.
#pragma once

struct device;

namespace hk::rpm {

// Flushes the PM work queue: the queued asynchronous idle requests run
// (as every job, through the scheduler).
void flush();
// Drops a device's queued request.
void cancel(struct device* dev);

}  // namespace hk::rpm
