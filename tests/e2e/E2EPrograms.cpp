// Where the programs under test are. Each test program builds this file with the paths of
// its own build (the wizard tests start wizard-demo where the others start lumvane), so the
// rest of the harness is built once for all of them.
#include "E2EHarness.h"

namespace lumvane::e2e {

std::string Programs::lumvane() {
    return LUMVANE_E2E_LUMVANE;
}
std::string Programs::phoneSim() {
    return LUMVANE_E2E_PHONE_SIM;
}
std::string Programs::bleAir() {
    return LUMVANE_E2E_BLE_AIR;
}
std::string Programs::vaultFixture() {
    return LUMVANE_E2E_VAULT_FIXTURE;
}

}  // namespace lumvane::e2e
