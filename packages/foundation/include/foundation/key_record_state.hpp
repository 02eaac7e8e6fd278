#pragma once
// Whether a stored key record is in use or soft-deleted. Both key providers (TPM and software)
// keep it in their key records; a deleted record stays in the store, and the providers treat it
// as absent when getting, listing and signing. Its wire form is in key_record_state_wire.hpp.

#include <cstdint>

namespace foundation {

enum class KeyRecordState : std::uint8_t { Active, Deleted };

}  // namespace foundation
