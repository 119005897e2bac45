// The choice of scan kernel, for tests and benchmarks.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include "bindings.hpp"
#include "data_etl_engine/text_scan.hpp"

namespace data_etl_engine::python {

void register_text_scan(py::module_& m) {
  m.def(
      "active_kernel", [] { return std::string(kernel_name(active_kernel())); },
      "active_kernel()\n--\n\nThe scan kernel in use: \"scalar\", \"SSE2\", \"AVX2\" or "
      "\"AVX-512\".");
  m.def(
      "supported_kernels",
      [] {
        std::vector<std::string> names;
        for (const auto kernel : supported_kernels()) names.emplace_back(kernel_name(kernel));
        return names;
      },
      "supported_kernels()\n--\n\nThe kernels this processor can run, the default last.");
  m.def(
      "use_kernel",
      [](std::string_view name) {
        // Goes through the four kernels listed here, not just the supported ones, so a known name
        // this processor cannot run gets use_kernel's own message instead of "no scan kernel is
        // named". The names compared are those active_kernel() returns, so its result can be
        // passed back to restore a kernel. The match is exact, case included.
        for (const auto kernel :
             {ScanKernel::Scalar, ScanKernel::Sse2, ScanKernel::Avx2, ScanKernel::Avx512}) {
          if (kernel_name(kernel) == name) {
            try {
              use_kernel(kernel);
            } catch (const std::invalid_argument& error) {
              throw py::value_error(error.what());
            }
            // Without this return a successful choice would run on to the error after the loop.
            return;
          }
        }
        throw py::value_error("no scan kernel is named " + std::string(name));
      },
      py::arg("name"),
      "use_kernel(name)\n--\n\nEvery scan from now on uses this kernel (for tests and "
      "benchmarks).");
}

}  // namespace data_etl_engine::python
