"""The signals that end a command early: SIGINT, SIGTERM and SIGHUP.

scripts/report holds them off from its first line, while its modules load (a few tenths of a
second), and the command then lets them through: the first turns into Interrupted wherever the
command is, so that it ends in one line with what it was doing undone (staged files removed) or
kept (a run's samples); those after it are only noted, so that the cleaning up the first began is
not cut short. While outputs are put in place they wait; once the outputs are in place the
command finishes whatever comes, and says that a signal came."""

import contextlib
import signal

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Interrupted(BaseException):
    """A signal in SIGNALS arrived; a BaseException, like KeyboardInterrupt, so that nothing on
    the way catches it by accident."""

    def __init__(self, signum):
        super().__init__(f"interrupted by {signal.Signals(signum).name}")
        self.signum = signum


class State:
    """What the signals of one command have done so far."""

    def __init__(self):
        self.arrived = []  # every signal that came, in order
        self.raised = False  # the first has been turned into Interrupted
        self.holding = 0  # how deep in held_off() the command is
        self.settled = False  # its outputs are in place: it finishes whatever comes

    def names(self):
        return ", ".join(dict.fromkeys(signal.Signals(n).name for n in self.arrived))


_state = None


def _handler(signum, frame):
    state = _state
    state.arrived.append(signum)
    if state.raised or state.holding or state.settled:
        return
    state.raised = True
    raise Interrupted(signum)


def hold():
    """SIGNALS wait from here until interruptible() lets them through: a signal that comes while
    the modules load is then handled like any other, not met by Python's own handler."""
    signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)


@contextlib.contextmanager
def interruptible():
    """For the block, the first of SIGNALS raises Interrupted and those after it are noted;
    yields the State. Within a block that already has them, the command's one State."""
    global _state
    if _state is not None:
        yield _state
        return
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, ())
    _state = State()
    # One the command was started with ignored (nohup, a script's background job) stays ignored.
    previous = {number: signal.signal(number, _handler) for number in SIGNALS
                if signal.getsignal(number) != signal.SIG_IGN}
    try:
        # Letting them through runs the handler of any that came while they were held off.
        signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
        yield _state
    finally:
        try:
            # Holding them off runs the handler of any whose handler was still to run, so that
            # none meets the handler put back below.
            signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
        finally:
            for number, action in previous.items():
                signal.signal(number, action)
            _state = None
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)


@contextlib.contextmanager
def held_off():
    """SIGNALS wait until the block is done; the first of them is raised then, unless the
    block settled the command."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    state = _state
    if state:
        state.holding += 1
    try:
        yield
    finally:
        if state:
            state.holding -= 1
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)
        if state and state.arrived and not (state.holding or state.raised or state.settled):
            state.raised = True
            raise Interrupted(state.arrived[0])


def settle():
    """The command's outputs are in place: from here on it finishes, and a signal is only noted
    (in a held_off() block, so that none comes between the outputs and this)."""
    if _state:
        _state.settled = True
