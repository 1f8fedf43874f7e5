// Steps of the boot sequences that call into other subsystems: one wiring
// list (sequence_steps.cpp) of breadcrumb labels and functions. A step whose
// function is not wired yet is skipped without error.
#pragma once

#include <span>
#include <string_view>

namespace nrv::boot {

struct WiredStep {
  const char* label;  // the breadcrumb, named after the function
  int (*run)();       // null: waits for its row
};

std::span<const WiredStep> wired_steps();

// Sets the breadcrumb `label` and runs the wired function of that label, if
// any; unknown labels are a programming error and are logged. Returns the
// step's result, 0 for a waiting step.
int run_step(const char* label);

// A step of a sequence: a wired step (own == null, looked up by label) or an
// action of the sequence itself.
struct SequenceStep {
  const char* label;
  int (*own)();
};
// Runs the steps in order, each after its breadcrumb; none stops the rest.
void run_sequence(std::span<const SequenceStep> steps);

// Tests watch the breadcrumbs: called with each label and whether it waits.
using StepObserver = void (*)(std::string_view label, bool waits);
void set_step_observer(StepObserver observer);

}  // namespace nrv::boot
