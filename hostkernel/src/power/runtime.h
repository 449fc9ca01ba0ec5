// Runtime PM's work queue, for the bus code and the test API.
#pragma once

struct device;

namespace hk::rpm {

// Runs the queued asynchronous idle requests.
void flush();
// Drops a device's queued request.
void cancel(struct device* dev);

}  // namespace hk::rpm
