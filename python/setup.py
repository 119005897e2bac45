# Builds the extension module with CMake (CMakeLists.txt beside this file) against the engine
# library of the checkout this folder sits in, with the interpreter that runs this script.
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
        jobs = str(os.cpu_count() or 2)
        subprocess.run(["cmake", "--build", str(build), "--target", "_core", "-j", jobs], check=True)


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
