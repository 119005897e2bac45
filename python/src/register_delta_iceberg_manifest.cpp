// replay_delta_log, read_commit_action and the snapshot.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "data_etl_engine/lakehouse/delta_iceberg_manifest.hpp"
#include "data_etl_engine/text_scan.hpp"

namespace data_etl_engine::python {

namespace {

using lakehouse::DeltaTableSnapshot;
using Snapshot = std::shared_ptr<DeltaTableSnapshot>;

// Each part is optional and tested on its own, so the dict has a key only for what the line held:
// a line with an add and a commit_info gives two keys, and a missing part is an absent key, not a
// None. It builds Python objects and so needs the GIL.
py::dict commit_action_dict(const lakehouse::DeltaCommitAction& action) {
  py::dict out;
  if (action.add) {
    py::dict add;
    add["path"] = text_of(action.add->path);
    add["size_bytes"] = action.add->size_bytes;
    add["modification_time_ms"] = action.add->modification_time_ms;
    add["data_change"] = action.add->data_change;
    out["add"] = add;
  }
  if (action.remove) {
    py::dict remove;
    remove["path"] = text_of(action.remove->path);
    remove["deletion_timestamp_ms"] = action.remove->deletion_timestamp_ms;
    out["remove"] = remove;
  }
  if (action.commit_info) {
    py::dict info;
    info["version"] = action.commit_info->version;
    info["operation"] = text_of(action.commit_info->operation);
    info["timestamp_ms"] = action.commit_info->timestamp_ms;
    out["commit_info"] = info;
  }
  return out;
}

std::string repr(const DeltaTableSnapshot& snapshot) {
  // Gives the number of live paths instead of the paths, so the text stays short for a table of
  // many files.
  return "DeltaTableSnapshot(table_path=" + repr_of(snapshot.table_path) +
         ", active_files=" + std::to_string(snapshot.active_files.size()) +
         ", total_size_bytes=" + std::to_string(snapshot.total_size_bytes) +
         ", commit_version=" + std::to_string(snapshot.commit_version) + ")";
}

bool same(const DeltaTableSnapshot& a, const DeltaTableSnapshot& b) {
  // The paths are compared in order. Replayed snapshots hold them sorted and unique, so equal sets
  // compare equal; one built by _delta_table_snapshot keeps the order it was given.
  return a.table_path == b.table_path && a.active_files == b.active_files &&
         a.total_size_bytes == b.total_size_bytes && a.commit_version == b.commit_version;
}

}  // namespace

void register_delta_iceberg_manifest(py::module_& m) {
  py::class_<DeltaTableSnapshot, Snapshot>(m, "DeltaTableSnapshot",
                                           "The table a replayed commit log leaves.")
      .def_readonly("table_path", &DeltaTableSnapshot::table_path, "Always the fixed location.")
      .def_property_readonly(
          "active_files",
          [](const Snapshot& snapshot) { return TextColumn(snapshot, &snapshot->active_files); },
          "The live paths, unique, in byte order: a TextColumn over the snapshot.")
      .def_readonly("total_size_bytes", &DeltaTableSnapshot::total_size_bytes,
                    "The bytes of every applied add, saturating at 2**64 - 1.")
      .def_readonly("commit_version", &DeltaTableSnapshot::commit_version, "Always 3.")
      .def("__eq__",
           equal_by<DeltaTableSnapshot>(
               [](const DeltaTableSnapshot& a, const DeltaTableSnapshot& b) { return same(a, b); }),
           "__eq__(self, other, /)\n--\n\nThe same location, paths, bytes and version.")
      .def("__repr__", &repr, "__repr__(self, /)\n--\n\nThe figures and the number of paths.");

  m.def(
      "replay_delta_log",
      [](py::handle lines) {
        // Holds the inputs when a list is passed, and whole holds the single text otherwise. The
        // views only point into one of them, so both are declared outside the branches and stay
        // alive through the replay.
        std::vector<Input> inputs;
        std::vector<std::string_view> views;
        std::optional<Input> whole;
        // Tested before the sequence branch because str and bytes are Python sequences too: "abc"
        // would otherwise be read as three lines of one character. __fspath__ is looked up on the
        // type, as os.fspath does, so an attribute set on an instance alone does not count.
        const bool text =
            PyUnicode_Check(lines.ptr()) || PyObject_CheckBuffer(lines.ptr()) != 0 ||
            PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(lines.ptr())), "__fspath__");
        if (text) {
          whole.emplace(lines, "lines", Input::Paths::mapped);
          // The lines are views into the text held by whole and not copies, so whole must not be
          // reset before the replay is done.
          views = split_lines(whole->view());
        } else if (py::isinstance<py::sequence>(lines)) {
          // Borrowing without a check is sound because isinstance has just confirmed the type.
          const auto sequence = py::reinterpret_borrow<py::sequence>(lines);
          inputs.reserve(sequence.size());
          for (std::size_t i = 0; i < sequence.size(); ++i) {
            // The second argument names the element by its index, so the third line is labelled
            // "lines[2]". No Paths argument is passed, so the constructor's default applies,
            // unlike the mapped mode asked for a single text.
            inputs.emplace_back(sequence[i], "lines[" + std::to_string(i) + "]");
          }
          views.reserve(inputs.size());
          // The views are taken in a second pass, once all inputs are in their final place; taken
          // inside the first loop, they would rely on the vector never moving its elements.
          for (const Input& input : inputs) views.push_back(input.view());
        } else {
          // A dict, a set, a generator or a number ends here, since none of them is a Python
          // sequence. A generator has to be turned into a list first.
          throw py::type_error(
              "lines must be a list of lines (str or bytes-like) or one text (str, bytes-like or "
              "an os.PathLike)");
        }
        Snapshot snapshot;
        {
          // The replay sees only the views, so it can run without the GIL. The snapshot is
          // declared outside the block to survive it.
          const py::gil_scoped_release unlocked;
          snapshot = shared(lakehouse::replay_delta_log(views));
        }
        return snapshot;
      },
      py::arg("lines"),
      "replay_delta_log(lines)\n--\n\n"
      "Replays a commit log in order: an add makes its path live, a remove dead, a line that "
      "breaks a rule changes nothing. Takes a list of lines, or one text cut at line feeds: a "
      "str (the text itself, never a file name), a bytes-like object or an os.PathLike, whose "
      "file is mapped and read in place. table_path and commit_version are fixed; the live "
      "paths come sorted by their bytes. A buffer that another thread writes during the call gives "
      "unspecified values, never a crash.");

  m.def(
      "read_commit_action",
      [](py::handle line) -> py::object {
        // The whole input is taken as one line and is not cut at line feeds, unlike a single text
        // given to replay_delta_log.
        const Input input(line, "line", Input::Paths::mapped);
        std::optional<lakehouse::DeltaCommitAction> action;
        {
          const py::gil_scoped_release unlocked;
          action = lakehouse::read_commit_action(input.view());
        }
        // Runs after the block has taken the GIL back, as building None or the dict requires. An
        // empty optional is the reader's answer for a line that yields no action.
        if (!action) return py::none();
        return commit_action_dict(*action);
      },
      py::arg("line"),
      "read_commit_action(line)\n--\n\n"
      "One line as the replay reads it: a dict with the keys \"add\", \"remove\" and "
      "\"commit_info\" that the line holds, each a dict of its members, or None for a blank "
      "line or one that breaks a rule. line is a str, a bytes-like object or an os.PathLike, "
      "whose file is the line. A buffer that another thread writes during the call gives "
      "unspecified values, never a crash.");

  m.def(
      "_delta_table_snapshot",
      [](std::string table_path, const TextColumn& active_files, std::uint64_t total_size_bytes,
         std::uint64_t commit_version) {
        // The paths are stored in the order given, without sorting or removing duplicates, and the
        // totals are not recomputed. Only parts taken from a real snapshot therefore keep the
        // order that comparison relies on.
        return shared(DeltaTableSnapshot{std::move(table_path), active_files.list(),
                                         total_size_bytes, commit_version});
      },
      "_delta_table_snapshot(table_path, active_files, total_size_bytes, commit_version)\n--\n\n"
      "A DeltaTableSnapshot from its parts (for pickle).");
}

}  // namespace data_etl_engine::python
