#pragma once

namespace kivo::test {

class OperationRegistry;

// The video-session calls "rtc_initiate", "rtc_join", "rtc_leave" and
// "rtc_decline", and the on-call check "get_oncall_group_updates".
void registerRtcOperations(OperationRegistry& registry);

} // namespace kivo::test
