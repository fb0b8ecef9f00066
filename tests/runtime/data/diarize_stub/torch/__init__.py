# Test stand-in for PyTorch: just what the separation script touches.
#   STUB_CUDA  1 (available) | 0 | raise
import os


class _Cuda:
    @staticmethod
    def is_available():
        mode = os.environ.get("STUB_CUDA", "0")
        if mode == "raise":
            raise RuntimeError("CUDA driver broken")
        return mode == "1"


cuda = _Cuda()


class device:
    def __init__(self, name):
        self.name = name

    def __str__(self):
        return self.name


class Tensor:
    def __init__(self, array):
        self.data = array
        self.shape = array.shape
        self.dtype = array.dtype


def from_numpy(array):
    return Tensor(array)
