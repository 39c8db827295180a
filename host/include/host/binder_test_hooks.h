// Test only: switches that put the host binder where a device's never goes, so that a test can
// reach a caller's handling of answers that the platform's binder never gives. Nothing but a
// test turns them on; each is off until then.
#pragma once

namespace host::test_hooks {

// While on, defaultServiceManager() answers empty at once while no service manager runs,
// instead of waiting for one, as the platform's does. For this process and the children that
// it forks from then on.
void set_empty_service_manager_while_none_runs(bool on);

// The same for a program that a test starts: set in its environment (to anything), it turns
// the switch on when the program loads.
constexpr char kEmptyServiceManagerVariable[] = "VELK_TEST_EMPTY_SERVICE_MANAGER";

}  // namespace host::test_hooks
