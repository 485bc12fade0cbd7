"""What the scripts that capture damaged files start from: small ASF clips made with ffmpeg, and
the files made by Windows encoders in ../shared/fixtures/real/ beside the source tree."""

import os
import subprocess

CLIPS = [
    ("wmv2-sound.asf", ["-c:v", "wmv2", "-g", "12", "-c:a", "wmav2", "-b:a", "32k"], True),
    ("wmv1.asf", ["-c:v", "wmv1", "-g", "20"], False),
    ("msmpeg4.asf", ["-c:v", "msmpeg4", "-g", "20"], False),
]
REAL_FOLDER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), os.pardir,
                           "shared", "fixtures", "real")
REAL_ENDINGS = (".asf", ".wmv", ".wma")
SANITIZER_WORDS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:",
                   b"WARNING: ThreadSanitizer")


def make_clip(folder, name, codec, sound, seconds):
    """The clip name in folder, made once: seconds of a test picture in codec, with sound or not."""
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return path
    command = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
               "-i", "testsrc2=size=176x144:rate=25"]
    if sound:
        command += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050"]
    command += ["-t", str(seconds)] + codec + ["-f", "asf", path + ".part"]
    subprocess.run(command, check=True)
    os.rename(path + ".part", path)
    return path


def real_files():
    if not os.path.isdir(REAL_FOLDER):
        return []
    return [os.path.join(REAL_FOLDER, name) for name in sorted(os.listdir(REAL_FOLDER))
            if name.lower().endswith(REAL_ENDINGS)]
