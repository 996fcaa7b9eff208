// One face's undo history, as the interface's history keeps it: an action is a closure that
// undoes a change and, while it runs, registers the closure that redoes it.
//
// registerUndo puts the action on the redo stack while undoing, on the undo stack while redoing,
// and otherwise on the undo stack after clearing the redo stack (a new change forgets what was
// undone). A change that makes no step of its own forgets it all the same: removeRedoActions.
#pragma once

#include <functional>
#include <vector>

class UndoManager {
public:
    using Action = std::function<void()>;

    void registerUndo(Action action);
    // Runs the latest undo action; false when there is none.
    bool undo();
    // Runs the latest redo action; false when there is none.
    bool redo();
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    bool isUndoing() const { return state_ == State::Undoing; }
    bool isRedoing() const { return state_ == State::Redoing; }
    void removeAllActions();
    // Forgets what was undone, keeping the undo stack; nothing while an undo or redo runs.
    void removeRedoActions();

private:
    enum class State { Idle, Undoing, Redoing };
    bool run(std::vector<Action>& from, State state);

    std::vector<Action> undo_;
    std::vector<Action> redo_;
    State state_ = State::Idle;
};
