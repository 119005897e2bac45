// Ticks, the generated series and the vault's summary.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "data_etl_engine/ingest/tick_vault.hpp"

namespace data_etl_engine::python {

namespace {

using ingest::Tick;
using ingest::VaultSummary;

// A symbol is a text: bytes are taken only when they are UTF-8.
std::string symbol_of(py::handle symbol) {
  // Checked before Input is made, so that other kinds of object, a bytearray for instance, are a
  // TypeError here whatever Input itself would take.
  if (!PyUnicode_Check(symbol.ptr()) && !PyBytes_Check(symbol.ptr())) {
    throw py::type_error("symbol must be str or bytes, not " +
                         std::string(py::str(py::type::handle_of(symbol).attr("__name__"))));
  }
  const Input text(symbol, "symbol");
  // Only bytes need the check, as they can hold any sequence; it throws before a tick is made or
  // changed.
  if (!PyUnicode_Check(symbol.ptr())) check_utf8(text.view());
  // Copied, because the view is only good while the Input and the Python object last, and the tick
  // outlives both.
  return std::string(text.view());
}

// Python's float repr gives the shortest text that reads back as the same double: 101.25 stays
// 101.25, where std::to_string would give 101.250000. Calls into Python, so the GIL must be held.
std::string number(double value) { return py::repr(py::float_(value)); }

std::string repr(const Tick& tick) {
  return "Tick(symbol=" + repr_of(tick.symbol) + ", timestamp=" + std::to_string(tick.timestamp) +
         ", price=" + number(tick.price) + ", quantity=" + std::to_string(tick.quantity) +
         ", bid=" + number(tick.bid) + ", ask=" + number(tick.ask) + ")";
}

std::string repr(const VaultSummary& summary) {
  return "VaultSummary(tick_count=" + std::to_string(summary.tick_count) +
         ", raw_bytes=" + std::to_string(summary.raw_bytes) +
         ", compressed_bytes=" + std::to_string(summary.compressed_bytes) +
         ", compression_ratio=" + number(summary.compression_ratio) + ")";
}

// Prices are compared with ==, with no tolerance. By the rules for floating point a tick with a
// NaN price, bid or ask is not equal even to itself, while 0.0 and -0.0 count as equal.
bool same(const Tick& a, const Tick& b) {
  return a.symbol == b.symbol && a.timestamp == b.timestamp && a.price == b.price &&
         a.quantity == b.quantity && a.bid == b.bid && a.ask == b.ask;
}

// The ratio is compared as well, not taken to follow from the two sizes, since _vault_summary
// accepts it as a separate figure.
bool same(const VaultSummary& a, const VaultSummary& b) {
  return a.tick_count == b.tick_count && a.raw_bytes == b.raw_bytes &&
         a.compressed_bytes == b.compressed_bytes && a.compression_ratio == b.compression_ratio;
}

}  // namespace

// repr and same are each overloaded for the two types, so the bindings below pick one by an
// overload_cast or a lambda with typed parameters.
void register_tick_vault(py::module_& m) {
  py::class_<Tick>(m, "Tick", "One market tick.")
      .def(py::init([](py::handle symbol, std::uint64_t timestamp, double price,
                       std::int64_t quantity, double bid, double ask) {
             // The symbol setter goes through symbol_of too, so a symbol set from Python meets the
             // same rule at construction and later.
             return Tick{symbol_of(symbol), timestamp, price, quantity, bid, ask};
           }),
           py::arg("symbol"), py::arg("timestamp"), py::arg("price"), py::arg("quantity"),
           py::arg("bid"), py::arg("ask"),
           "__init__(self, symbol, timestamp, price, quantity, bid, ask)\n--\n\nA tick; symbol "
           "is a str, or bytes that are UTF-8 (others: UnicodeDecodeError).")
      .def_property(
          "symbol", [](const Tick& tick) { return text_of(tick.symbol); },
          [](Tick& tick, py::handle symbol) { tick.symbol = symbol_of(symbol); },
          "The instrument's name, a str.")
      .def_readwrite("timestamp", &Tick::timestamp, "Nanoseconds since the Unix epoch.")
      .def_readwrite("price", &Tick::price, "The traded price.")
      .def_readwrite("quantity", &Tick::quantity, "The traded quantity.")
      .def_readwrite("bid", &Tick::bid, "The best bid.")
      .def_readwrite("ask", &Tick::ask, "The best ask.")
      .def("__eq__", equal_by<Tick>([](const Tick& a, const Tick& b) { return same(a, b); }),
           "__eq__(self, other, /)\n--\n\nEvery field the same.")
      .def("__repr__", py::overload_cast<const Tick&>(&repr),
           "__repr__(self, /)\n--\n\nEvery field.");

  // Read-only and without a constructor: Python gets a summary from ingest_ticks or
  // _vault_summary.
  py::class_<VaultSummary>(m, "VaultSummary", "The sizes of a series of ticks.")
      .def_readonly("tick_count", &VaultSummary::tick_count, "The ticks read.")
      .def_readonly("raw_bytes", &VaultSummary::raw_bytes, "64 bytes a tick, as plain records.")
      .def_readonly("compressed_bytes", &VaultSummary::compressed_bytes,
                    "The estimated size in the vault's columnar compressed form.")
      .def_readonly("compression_ratio", &VaultSummary::compression_ratio,
                    "raw_bytes / compressed_bytes; 1.0 for no ticks.")
      .def("__eq__", equal_by<VaultSummary>([](const VaultSummary& a, const VaultSummary& b) {
             return same(a, b);
           }),
           "__eq__(self, other, /)\n--\n\nEvery figure the same.")
      .def("__repr__", py::overload_cast<const VaultSummary&>(&repr),
           "__repr__(self, /)\n--\n\nThe figures.");

  // The guard releases the GIL only around the C++ call; the resulting ticks are turned into
  // Python objects after it is taken back.
  m.def("generate_tick_series", &ingest::generate_tick_series,
        py::call_guard<py::gil_scoped_release>(),
        "generate_tick_series()\n--\n\nThe 10,000 generated ticks of the built-in series.");
  // The list is converted to a vector of Tick copies before the guard lets go of the GIL, so
  // Python threads that change their ticks meanwhile do not affect the figures.
  m.def(
      "ingest_ticks", [](const std::vector<Tick>& ticks) { return ingest::ingest_ticks(ticks); },
      py::arg("ticks"), py::call_guard<py::gil_scoped_release>(),
      "ingest_ticks(ticks)\n--\n\nThe ticks' raw size, their estimated compressed size and the "
      "ratio.");

  m.def(
      "_vault_summary",
      [](std::uint64_t tick_count, std::uint64_t raw_bytes, std::uint64_t compressed_bytes,
         double compression_ratio) {
        // Filled in the struct's field order and stored as given, the ratio included. The first
        // three are all std::uint64_t, so the compiler would not notice two of them swapped.
        return VaultSummary{tick_count, raw_bytes, compressed_bytes, compression_ratio};
      },
      "_vault_summary(tick_count, raw_bytes, compressed_bytes, compression_ratio)\n--\n\nA "
      "VaultSummary from its parts (for pickle).");
}

}  // namespace data_etl_engine::python
