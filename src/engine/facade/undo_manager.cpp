/*
 * Runs undo and redo closures from two stacks, with a state flag telling registerUndo which stack
 * receives the closure a running action registers. run pops the action before calling it, so the
 * closure that action registers lands on the opposite stack. run also refuses to start while
 * another undo or redo is in progress.
 */
#include "engine/facade/undo_manager.h"

#include <utility>

void UndoManager::registerUndo(Action action) {
    switch (state_) {
        case State::Undoing: redo_.push_back(std::move(action)); break;
        case State::Redoing: undo_.push_back(std::move(action)); break;
        case State::Idle:
            redo_.clear();
            undo_.push_back(std::move(action));
            break;
    }
}

bool UndoManager::run(std::vector<Action>& from, State state) {
    if (from.empty() || state_ != State::Idle) return false;
    Action action = std::move(from.back());
    from.pop_back();
    // Back to idle on every path, also when the action throws.
    struct Restore {
        State& s;
        ~Restore() { s = State::Idle; }
    } restore{state_};
    state_ = state;
    // While the action runs, the state is Undoing or Redoing, which is what steers its
    // registerUndo call to the other stack.
    action();
    return true;
}

bool UndoManager::undo() { return run(undo_, State::Undoing); }
bool UndoManager::redo() { return run(redo_, State::Redoing); }

void UndoManager::removeAllActions() {
    undo_.clear();
    redo_.clear();
}

void UndoManager::removeRedoActions() {
    // Clearing is skipped during an undo or redo, because the action in progress may be filling
    // the redo stack.
    if (state_ == State::Idle) redo_.clear();
}
