// The version record of the executable this object is linked into. Both
// programs link it; VersionInfo finds it again in the file on disk by the
// section's name.
#include "platform/version/VersionRecord.h"
#include "platform/version/VersionInfo.h"

namespace {

constexpr uint32_t Pack(uint32_t high, uint32_t low) {
    return high << 16 | low;
}

}  // namespace

// "used" keeps the compiler from dropping an object nothing refers to, and
// "retain" keeps the linker's section garbage collection off it.
extern "C" __attribute__((used, retain, section(".tx_version"), aligned(4)))
const VS_FIXEDFILEINFO g_txVersionRecord = {
    tx::ver::kFixedInfoSignature,
    tx::ver::kFixedInfoStrucVersion,
    Pack(TX_VERSION_MAJOR, TX_VERSION_MINOR),
    Pack(TX_VERSION_PATCH, TX_VERSION_TWEAK),
    Pack(TX_VERSION_MAJOR, TX_VERSION_MINOR),
    Pack(TX_VERSION_PATCH, TX_VERSION_TWEAK),
    tx::ver::kFileFlagsMask,
    0,  // flags: not a debug, pre-release or patched build
    tx::ver::kFileOsUnknown,
    tx::ver::kFileTypeApp,
    0,  // subtype
    0,  // date
    0,
};
