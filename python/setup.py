# Builds the extension module with CMake (CMakeLists.txt beside this file) with the interpreter
# that runs this script, against an installed engine library when CMAKE_PREFIX_PATH or
# data_etl_engine_DIR in the environment names one, that of the checkout this folder sits in
# otherwise.
import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
LIBRARY = HERE.parent / "libs" / "data_etl_engine"


def library_version() -> str:
    text = (LIBRARY / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(data_etl_engine VERSION (\d+\.\d+\.\d+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        subprocess.run(
            ["cmake", "-S", str(HERE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             f"-DPython_EXECUTABLE={sys.executable}",
             f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={target.parent}"],
            check=True)
        command = ["cmake", "--build", str(build), "--target", "_core"]
        # CMake reads CMAKE_BUILD_PARALLEL_LEVEL itself; without it, one job a core.
        if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
            command += ["-j", str(os.cpu_count() or 2)]
        subprocess.run(command, check=True)


setup(
    name="data_etl_engine",
    version=library_version(),
    description="In-process data engines: CSV, NDJSON, group-by, commit-log replay",
    license="MIT",
    python_requires=">=3.11",
    packages=["data_etl_engine"],
    package_data={"data_etl_engine": ["py.typed", "_core.pyi"]},
    ext_modules=[CMakeExtension("data_etl_engine._core")],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    zip_safe=False,
)
