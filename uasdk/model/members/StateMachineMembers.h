// What the finite state machine types add to their declarations once they
// are made: the number of each state and transition, and the FromState and
// ToState references of each transition. The generated CreateTypeMembers
// calls these right after the declaration concerned, and the links after
// its last declaration.
#pragma once

#include <cstdint>
#include <memory>

namespace Opc::Ua {

class CState;
class CTransition;

namespace Members {

// Writes the number into the state's StateNumber (or the transition's
// TransitionNumber) as a UInt32 with status Good. A declaration or number
// property that is missing, or of another class, is traced and left alone.
void NumberState(const std::shared_ptr<CState>& state, uint32_t number);
void NumberTransition(const std::shared_ptr<CTransition>& transition, uint32_t number);

// A forward FromState reference from the transition to `from`, then a
// forward ToState reference to `to`. Nothing is added when the transition
// or either state was not made (traced).
void LinkTransition(const std::shared_ptr<CTransition>& transition, const std::shared_ptr<CState>& from,
                    const std::shared_ptr<CState>& to);

}  // namespace Members

}  // namespace Opc::Ua
