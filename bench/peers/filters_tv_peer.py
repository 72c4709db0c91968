# skimage's total variation denoising (Chambolle) at its defaults on an RGB float image read from
# a raw file of height x width x 3 float32 values; prints the minimum and the median time in ms.
# Usage: filters_tv_peer.py file width height repetitions
import sys
import time

import numpy as np
from skimage.restoration import denoise_tv_chambolle

path, width, height, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
image = np.fromfile(path, dtype=np.float32).reshape(height, width, 3)
denoise_tv_chambolle(image, channel_axis=-1)  # warm-up
times = []
for _ in range(reps):
    t0 = time.perf_counter()
    denoise_tv_chambolle(image, channel_axis=-1)
    times.append((time.perf_counter() - t0) * 1000)
times.sort()
n = len(times)
median = times[n // 2] if n % 2 else (times[n // 2 - 1] + times[n // 2]) / 2
print(f"{times[0]:.1f} {median:.1f}")
