#include "platform/power.hpp"
#include "platform/windows_calls.hpp"
#include "platform/windows_common.hpp"

namespace platform {

namespace {

// Used by the asking thread only. The request, once made, is set and
// cleared as transfers come and go.
HANDLE gRequest = INVALID_HANDLE_VALUE;
AwakeBy gAsked = AwakeBy::kNothing;

// The reason shows in "powercfg /requests", under SYSTEM.
HANDLE MakeRequest() {
    static std::wstring reason = windows::Wide("Zentiply: 正在传输文件");
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = reason.data();
    return windows::CreatePowerRequest(&context);
}

}  // namespace

// A power request ("PowerCreateRequest", Windows 7 and later) that the
// system is required, not the display. Where it cannot be made (Wine
// answers ERROR_CALL_NOT_IMPLEMENTED), the execution state: ES_CONTINUOUS
// with ES_SYSTEM_REQUIRED, which belongs to the calling thread and lasts
// until that thread asks again, hence one thread asks and lets go.
AwakeBy AskSystemToStayAwake() {
    if (gAsked != AwakeBy::kNothing) {
        return gAsked;
    }
    if (gRequest == INVALID_HANDLE_VALUE) {
        gRequest = MakeRequest();
    }
    if (gRequest != INVALID_HANDLE_VALUE && windows::SetSystemRequired(gRequest)) {
        gAsked = AwakeBy::kPowerRequest;
        return gAsked;
    }
    if (::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0) {
        gAsked = AwakeBy::kExecutionState;
        return gAsked;
    }
    return AwakeBy::kNothing;
}

void LetSystemSleep() {
    if (gAsked == AwakeBy::kPowerRequest) {
        windows::ClearSystemRequired(gRequest);
    } else if (gAsked == AwakeBy::kExecutionState) {
        ::SetThreadExecutionState(ES_CONTINUOUS);
    }
    gAsked = AwakeBy::kNothing;
}

}  // namespace platform
