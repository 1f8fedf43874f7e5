// Names and shared words of the live store's files, for the files that
// implement the store (nvram_store.cpp, nvram_repair.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "store/nvram_format.h"

namespace nrv::store {

inline constexpr char kSnapshot[] = "snapshot";
inline constexpr char kJournal[] = "journal";
inline constexpr char kSnapshotNew[] = "snapshot.new";
inline constexpr char kJournalNew[] = "journal.new";
// Temporary files a killed writer may leave (older builds used the last three).
inline constexpr const char* kLeftovers[] = {kSnapshotNew, kJournalNew, "snapshot.new.tmp", "snapshot.tmp", "journal.tmp"};

// The header words other processes change while it is mapped.
inline uint64_t shared_length(const JournalHeader* h) {
  return std::atomic_ref<const uint64_t>(h->length).load(std::memory_order_acquire);
}
inline bool superseded(const JournalHeader* h) {
  return std::atomic_ref<const uint32_t>(h->superseded).load(std::memory_order_acquire) != 0;
}
inline uint64_t header_generation(const JournalHeader* h) {
  return std::atomic_ref<const uint64_t>(h->generation).load(std::memory_order_relaxed);
}
inline void set_superseded(JournalHeader* h, uint32_t v) {
  std::atomic_ref<uint32_t>(h->superseded).store(v, std::memory_order_release);
}

}  // namespace nrv::store
