# Test stand-in for the separation library: records what the script asks of
# it (to $STUB_LOG, one JSON object a line) and answers as the environment
# tells it:
#   STUB_LOAD    ok | legacy (rejects `token`) | fail | none
#   STUB_BATCH   ok | refuse (embedding_batch_size cannot be set)
#   STUB_RESULT  exclusive | plain (exclusive is None) | tracks | raise
#   STUB_TURNS   JSON list of [start, end, label]
import json
import os


def record(**entry):
    with open(os.environ["STUB_LOG"], "a", encoding="utf-8") as log:
        log.write(json.dumps(entry, ensure_ascii=False) + "\n")


class Turn:
    def __init__(self, start, end):
        self.start = start
        self.end = end


def turns():
    return [(Turn(s, e), label) for s, e, label in json.loads(os.environ.get("STUB_TURNS", "[]"))]


class Diarization:
    def __init__(self, pairs):
        self._pairs = pairs

    def __iter__(self):
        return iter(self._pairs)


class NewResult:
    def __init__(self, exclusive):
        pairs = turns()
        # The overlapping form gets an extra turn, so a test sees which was used.
        self.speaker_diarization = Diarization(pairs + [(Turn(99.0, 100.0), "OVERLAP")])
        self.exclusive_speaker_diarization = Diarization(pairs) if exclusive else None


class OldResult:
    def itertracks(self, yield_label=False):
        assert yield_label
        for i, (turn, label) in enumerate(turns()):
            yield turn, chr(ord("A") + i), label


class Pipeline:
    @classmethod
    def from_pretrained(cls, name, **kwargs):
        mode = os.environ.get("STUB_LOAD", "ok")
        record(event="load", name=name, kwargs=kwargs)
        if mode == "legacy" and "token" in kwargs:
            raise TypeError("from_pretrained() got an unexpected keyword argument 'token'")
        if mode == "fail":
            raise RuntimeError("401 gated repository")
        if mode == "none":
            return None
        return cls()

    def __setattr__(self, name, value):
        if name == "embedding_batch_size" and os.environ.get("STUB_BATCH") == "refuse":
            raise AttributeError("read-only attribute")
        record(event="set", name=name, value=value)
        object.__setattr__(self, name, value)

    def to(self, device):
        record(event="to", device=str(device))
        return self

    def __call__(self, audio, num_speakers=None):
        wave = audio["waveform"]
        record(event="run", shape=list(wave.shape), dtype=str(wave.dtype), first=[float(v) for v in wave.data[:, 0]],
               sample_rate=audio["sample_rate"], num_speakers=num_speakers)
        mode = os.environ.get("STUB_RESULT", "exclusive")
        if mode == "raise":
            raise RuntimeError("inference failed")
        if mode == "tracks":
            return OldResult()
        return NewResult(exclusive=(mode == "exclusive"))
