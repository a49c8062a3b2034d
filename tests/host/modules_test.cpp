// The three built modules, loaded the way hosts load them: the VST3 class factory, the VST2
// entry points and the AAX description, through their exported symbols; and a VST2 plug-in
// of another maker through the same host.
#include "host/module_loader.h"
#include "platform/vst2/vst2_abi.h"
#include "platform/vst3/vst3_abi.h"
#include "tests/host/module_fixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include <thread>

namespace {

using host::HostCall;
using host::InstanceOptions;
using host::Module;
using host::ModuleFormat;
using moduletest::Create;
using moduletest::kThreshold;
using moduletest::Signal;

// Index of the parameter that the tests below expect the VST3 controller to refuse and the VST2
// dispatcher to report as not automatable. It must match the plug-in's own parameter layout, as in
// the refused list {0, 1, 28, 31} checked later.
constexpr int kLookAhead = 28;  // not automatable

// A dlopen'ed module for direct calls of its exports.
class Library {
public:
  // RTLD_NOW binds every symbol at load, so a module with an unresolved dependency fails here
  // instead of at its first call. RTLD_LOCAL keeps its symbols out of the global scope, so modules
  // loaded side by side do not bind to each other. A failed open leaves mHandle null, and Loaded()
  // reports that.
  explicit Library(const char* path) : mHandle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  // Only a handle that opened is closed. Every factory, object or record taken from the module has
  // to be released before the Library leaves scope, which is why each test releases what it made
  // before returning.
  ~Library() {
    if (mHandle) dlclose(mHandle);
  }
  // dlsym gives null for a name the module does not export, and the cast keeps that null.
  template <typename T> T Sym(const char* name) const { return reinterpret_cast<T>(dlsym(mHandle, name)); }
  bool Loaded() const { return mHandle != nullptr; }

private:
  // Null when dlopen failed.
  void* mHandle;
};

// A text field holds the text, then zeros to its end.
void ExpectField(const char* field, size_t size, const char* text) {
  // There must be room for the terminator. Because this is an ASSERT inside a void helper, a
  // failure returns from the helper only and the test goes on.
  ASSERT_LT(std::strlen(text), size);
  EXPECT_STREQ(field, text);
  // Every byte after the text, up to the field's size, must be zero. Callers fill the struct with
  // 0x7F first, so a writer that stops at the terminator and leaves the rest untouched is caught.
  // For example, a 64-byte field holding "2.1.0" needs bytes 5 through 63 to be zero.
  for (size_t i = std::strlen(text); i < size; ++i) ASSERT_EQ(field[i], '\0') << text << " at " << i;
}

// Compares `units` 16-bit units with the text widened one character per unit, then zeros to the
// end. This holds only for single-byte ASCII text; for example, "2.1.0" over 64 units means units
// 0–4 are the characters and 5–63 are zero.
void ExpectWide(const int16_t* field, size_t units, const char* text) {
  for (size_t i = 0; i < units; ++i)
    ASSERT_EQ(field[i], i < std::strlen(text) ? text[i] : 0) << text << " at " << i;
}

// Under AddressSanitizer, leak reporting is off for as long as an instance lives, and allocations
// made in that time are not reported. In other builds the struct is empty and does nothing.
struct LeaksIgnored {
#ifdef __SANITIZE_ADDRESS__
  LeaksIgnored() { __lsan_disable(); }
  ~LeaksIgnored() { __lsan_enable(); }
#endif
};

using GetFactoryProc = v3_plugin_factory** (*)();

// A factory pointer points at a pointer to its function table. One dereference gives the table,
// viewed with its v1, v2 and v3 parts side by side, and every call still passes the original f as
// the object.
v3_plugin_factory_cpp* Table(v3_plugin_factory** f) { return reinterpret_cast<v3_plugin_factory_cpp*>(*f); }

} // namespace

// --- VST3: the class factory through the exported symbol ---

TEST(Vst3Module, ExportsTheModuleEntries) {
  Library lib(MORVANE2_VST3_MODULE);
  ASSERT_TRUE(lib.Loaded());
  for (const char* name : {"GetPluginFactory", "ModuleEntry", "ModuleExit", "InitDll", "ExitDll"})
    EXPECT_NE(lib.Sym<void*>(name), nullptr) << name;
  auto entry = lib.Sym<bool (*)(void*)>("ModuleEntry");
  auto exit = lib.Sym<bool (*)()>("ModuleExit");
  // ModuleEntry is given a null argument here and must still report success. Each entry is called
  // before its matching exit.
  EXPECT_TRUE(entry(nullptr));
  EXPECT_TRUE(exit());
  EXPECT_TRUE(lib.Sym<bool (*)()>("InitDll")());
  EXPECT_TRUE(lib.Sym<bool (*)()>("ExitDll")());
}

TEST(Vst3Module, FactoryIsSharedWhileHeldAndRebuiltAfterTheLastRelease) {
  Library lib(MORVANE2_VST3_MODULE);
  auto get = lib.Sym<GetFactoryProc>("GetPluginFactory");
  // Each call adds one reference to the factory it returns, so after these two calls the shared
  // factory holds two.
  v3_plugin_factory** a = get();
  v3_plugin_factory** b = get();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // Two references: the first release leaves one, the second none.
  EXPECT_EQ(Table(a)->unref(a), 1u);
  EXPECT_EQ(Table(a)->unref(a), 0u);
  // Once the count has reached zero, the next call must still give a usable factory.
  v3_plugin_factory** c = get();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Table(c)->ref(c), 2u); // a new factory starts with one reference
  EXPECT_EQ(Table(c)->unref(c), 1u);
  // The factory still answers while one reference remains.
  EXPECT_EQ(Table(c)->v1.num_classes(c), 1);
  EXPECT_EQ(Table(c)->unref(c), 0u);
}

TEST(Vst3Module, ListsOneClassWithItsRecord) {
  Library lib(MORVANE2_VST3_MODULE);
  v3_plugin_factory** f = lib.Sym<GetFactoryProc>("GetPluginFactory")();
  v3_plugin_factory_cpp* t = Table(f);

  v3_factory_info fi;
  // Filling with 0x7F makes any byte the factory leaves unwritten show up in ExpectField as a
  // nonzero stray.
  std::memset(&fi, 0x7F, sizeof fi);
  ASSERT_EQ(t->v1.get_factory_info(f, &fi), V3_OK);
  ExpectField(fi.vendor, sizeof fi.vendor, "Halvenmark");
  EXPECT_GT(std::strlen(fi.url), 0u);
  EXPECT_NE(std::strchr(fi.email, '@'), nullptr);
  EXPECT_EQ(fi.flags, 16);

  ASSERT_EQ(t->v1.num_classes(f), 1);
  v3_class_info_2 c;
  std::memset(&c, 0x7F, sizeof c);
  ASSERT_EQ(t->v2.get_class_info_2(f, 0, &c), V3_OK);
  // The four identifier words, each in big-endian byte order on Linux.
  const uint8_t id[16] = {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E, 'H', 'M', 'S', 'L', 'H', 'M', '6', '1'};
  EXPECT_EQ(std::memcmp(c.class_id, id, 16), 0);
  EXPECT_EQ(c.cardinality, 0x7FFFFFFF);
  ExpectField(c.category, sizeof c.category, "Audio Module Class");
  ExpectField(c.name, sizeof c.name, "Morvane2");
  EXPECT_EQ(c.class_flags, 2u);
  ExpectField(c.sub_categories, sizeof c.sub_categories, "Fx|Dynamics");
  // The class record's own vendor field is empty, while the factory record checked above carries
  // the vendor name.
  ExpectField(c.vendor, sizeof c.vendor, "");
  ExpectField(c.version, sizeof c.version, "2.1.0");
  ExpectField(c.sdk_version, sizeof c.sdk_version, "VST 3.6.13");

  // The first-version record is not pre-filled, so only its identifier and name are checked.
  v3_class_info c1;
  ASSERT_EQ(t->v1.get_class_info(f, 0, &c1), V3_OK);
  EXPECT_EQ(std::memcmp(c1.class_id, id, 16), 0);
  ExpectField(c1.name, sizeof c1.name, "Morvane2");

  v3_class_info_3 w;
  std::memset(&w, 0x7F, sizeof w);
  // In the UTF-16 record, category and sub-categories stay 8-bit text, while name, vendor and the
  // two versions are 16-bit units checked over 64 units each.
  ASSERT_EQ(t->v3.get_class_info_utf16(f, 0, &w), V3_OK);
  EXPECT_EQ(std::memcmp(w.class_id, id, 16), 0);
  ExpectField(w.category, sizeof w.category, "Audio Module Class");
  ExpectField(w.sub_categories, sizeof w.sub_categories, "Fx|Dynamics");
  ExpectWide(w.name, 64, "Morvane2");
  ExpectWide(w.vendor, 64, "");
  ExpectWide(w.version, 64, "2.1.0");
  ExpectWide(w.sdk_version, 64, "VST 3.6.13");

  // There is only one class, so index 1 and the negative index -1 must both be refused.
  EXPECT_NE(t->v1.get_class_info(f, 1, &c1), V3_OK);
  EXPECT_NE(t->v2.get_class_info_2(f, -1, &c), V3_OK);
  t->unref(f);
}

TEST(Vst3Module, CreationGivesTheRequestedInterfaceOrNoInterfaceAndNoObject) {
  Library lib(MORVANE2_VST3_MODULE);
  v3_plugin_factory** f = lib.Sym<GetFactoryProc>("GetPluginFactory")();
  v3_class_info c;
  // Only the class identifier is taken from this record, to name the class in the creation cases.
  Table(f)->v1.get_class_info(f, 0, &c);

  struct Case {
    const uint8_t* cid;
    const uint8_t* iid;
    bool gives;
  };
  const v3_tuid other = V3_ID(0xF2AEE70D, 0x00DE4F4E, 0x484D534C, 0x484D3632);
  // An interface identifier the test expects the class not to provide.
  const v3_tuid unknownIid = V3_ID(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10);
  const Case cases[] = {
      {c.class_id, v3_audio_processor_iid, true}, {c.class_id, v3_component_iid, true},
      {c.class_id, v3_edit_controller_iid, true}, {c.class_id, vst3::kGainReductionInfoIID, true},
      {c.class_id, unknownIid, false},            {other, v3_audio_processor_iid, false},
  };
  for (const Case& k : cases) {
    // The out value is preset to a non-null pointer, so a failed creation is seen to write null
    // back rather than leave the value untouched.
    void* obj = reinterpret_cast<void*>(0x1);
    const v3_result r = Table(f)->v1.create_instance(f, k.cid, k.iid, &obj);
    if (k.gives) {
      ASSERT_EQ(r, V3_OK);
      ASSERT_NE(obj, nullptr);
      auto** unknown = static_cast<v3_funknown**>(obj);
      // Reaching zero shows the new object carried exactly one reference, held by the caller; this
      // release also frees it.
      EXPECT_EQ((*unknown)->unref(unknown), 0u); // the host held the only reference
    } else {
      EXPECT_EQ(r, V3_NO_INTERFACE); // -1: the Linux no-interface result
      EXPECT_EQ(obj, nullptr);
    }
  }
  Table(f)->unref(f);
}

TEST(Vst3Module, ParameterGroupsAreUnitsAndTheListedInterfacesAnswer) {
  Library lib(MORVANE2_VST3_MODULE);
  v3_plugin_factory** f = lib.Sym<GetFactoryProc>("GetPluginFactory")();
  v3_class_info c;
  Table(f)->v1.get_class_info(f, 0, &c);
  void* obj = nullptr;
  ASSERT_EQ(Table(f)->v1.create_instance(f, c.class_id, v3_edit_controller_iid, &obj), V3_OK);
  auto** ctrl = static_cast<v3_edit_controller**>(obj);
  auto* ct = reinterpret_cast<v3_edit_controller_cpp*>(*ctrl);
  // Any result other than V3_OK gives null, so each ASSERT_NE below covers both a refusal and a
  // null face. Every successful query adds a reference that is released before the controller's
  // final release.
  auto query = [&](const v3_tuid iid) {
    void* face = nullptr;
    return ct->query_interface(ctrl, iid, &face) == V3_OK ? face : nullptr;
  };

  // Units: the root, then GUI, Processing and Monitor as the parameters first name them.
  auto** units = static_cast<v3_unit_information**>(query(v3_unit_information_iid));
  ASSERT_NE(units, nullptr);
  auto* ut = reinterpret_cast<v3_unit_information_cpp*>(*units);
  ASSERT_EQ(ut->unit.get_unit_count(units), 4);
  std::vector<std::string> unitNames;
  for (int32_t i = 0; i < 4; ++i) {
    v3_unit_info u;
    ASSERT_EQ(ut->unit.get_unit_info(units, i, &u), V3_OK);
    // Each unit's id equals its index. The root has parent -1, every other unit has the root (0)
    // as its parent, and none has a program list.
    EXPECT_EQ(u.id, i);
    EXPECT_EQ(u.parent_unit_id, i == 0 ? -1 : 0);
    EXPECT_EQ(u.program_list_id, -1);
    unitNames.push_back(vst3::NarrowFrom(u.name, 128));
  }
  EXPECT_EQ(unitNames, (std::vector<std::string>{"Root", "GUI", "Processing", "Monitor"}));
  struct Case {
    int32_t param;
    const char* unit;
  };
  // Pairs of parameter index and the name of the unit it must sit in. Index 32 is answered as well
  // and belongs to the root unit.
  const Case cases[] = {{0, "GUI"}, {2, "Processing"}, {3, "Monitor"}, {18, "Processing"}, {31, "GUI"}, {32, "Root"}};
  for (const Case& k : cases) {
    v3_param_info info;
    ASSERT_EQ(ct->ctrl.get_parameter_info(ctrl, k.param, &info), V3_OK);
    // The range is checked before indexing unitNames, so a bad unit id fails the test instead of
    // reading past the vector.
    ASSERT_GE(info.unit_id, 0);
    ASSERT_LT(info.unit_id, 4);
    EXPECT_EQ(unitNames[static_cast<size_t>(info.unit_id)], k.unit) << "parameter " << k.param;
  }
  // unref lives in the base interface, so the pointer is viewed as v3_funknown for the release.
  reinterpret_cast<v3_funknown*>(*units)->unref(units);

  // MIDI mapping: no controller drives a parameter (the plug-in takes no MIDI).
  auto** midi = static_cast<v3_midi_mapping**>(query(v3_midi_mapping_iid));
  ASSERT_NE(midi, nullptr);
  // The id is preset; only the V3_FALSE result is checked, for bus 0, channel 0 and controller 7.
  v3_param_id id = 12345;
  EXPECT_EQ(reinterpret_cast<v3_midi_mapping_cpp*>(*midi)->map.get_midi_controller_assignment(midi, 0, 0, 7, &id), V3_FALSE);
  reinterpret_cast<v3_funknown*>(*midi)->unref(midi);

  // Channel context: the host may tell the plug-in about its channel.
  auto** listener = static_cast<v3_funknown**>(query(vst3::kChannelContextInfoListenerIID));
  ASSERT_NE(listener, nullptr);
  // A null list of infos must still be accepted with V3_OK.
  EXPECT_EQ(reinterpret_cast<vst3::ChannelContextInfoListenerCpp*>(*listener)->listener.set_channel_context_infos(listener, nullptr),
            V3_OK);
  (*listener)->unref(listener);

  // With the three queried interfaces released, the creation's reference is the last one. A query
  // reference left over would make this count nonzero.
  EXPECT_EQ(ct->unref(ctrl), 0u);
  Table(f)->unref(f);
}

// The controller refuses a host's edit of a parameter the host may not change (LookAhead among
// them) and goes on showing the value the plug-in uses; the others it takes.
TEST(Vst3Module, TheControllerRefusesEditsOfParametersTheHostMayNotChange) {
  Library lib(MORVANE2_VST3_MODULE);
  v3_plugin_factory** f = lib.Sym<GetFactoryProc>("GetPluginFactory")();
  v3_class_info c;
  Table(f)->v1.get_class_info(f, 0, &c);
  void* obj = nullptr;
  ASSERT_EQ(Table(f)->v1.create_instance(f, c.class_id, v3_edit_controller_iid, &obj), V3_OK);
  auto** ctrl = static_cast<v3_edit_controller**>(obj);
  auto* ct = reinterpret_cast<v3_edit_controller_cpp*>(*ctrl);
  // The controller is initialized with a null host context before any parameter is read.
  ASSERT_EQ(ct->base.initialize(ctrl, nullptr), V3_OK);
  // What a host shows: the text for the value it reads back.
  auto shown = [&](v3_param_id id) {
    v3_str_128 text = {};
    EXPECT_EQ(ct->ctrl.get_parameter_string_for_value(ctrl, id, ct->ctrl.get_parameter_normalised(ctrl, id), text), V3_OK);
    return vst3::NarrowFrom(text, 128);
  };
  // Taken before the loop edits any parameter, to show that later edits of other parameters leave
  // this text alone.
  const std::string lookAheadShown = shown(kLookAhead);
  std::vector<int32_t> refused;
  for (int32_t i = 0; i < ct->ctrl.get_parameter_count(ctrl); ++i) {
    v3_param_info info;
    ASSERT_EQ(ct->ctrl.get_parameter_info(ctrl, i, &info), V3_OK);
    const double before = ct->ctrl.get_parameter_normalised(ctrl, info.param_id);
    const std::string text = shown(info.param_id);
    // The edit always differs from the current value: above 0.4 it becomes 0.0, otherwise 0.5. For
    // example, 0.3 becomes 0.5 and 0.6 becomes 0.0.
    const double edit = before > 0.4 ? 0.0 : 0.5;
    if (info.flags & V3_PARAM_CAN_AUTOMATE) {
      // An accepted edit must read back exactly as it was given.
      EXPECT_EQ(ct->ctrl.set_parameter_normalised(ctrl, info.param_id, edit), V3_OK) << i;
      EXPECT_EQ(ct->ctrl.get_parameter_normalised(ctrl, info.param_id), edit) << i;
    } else {
      refused.push_back(i);
      // A refusal returns V3_FALSE and leaves both the normalised value and its shown text as they
      // were before.
      EXPECT_EQ(ct->ctrl.set_parameter_normalised(ctrl, info.param_id, edit), V3_FALSE) << i;
      EXPECT_EQ(ct->ctrl.get_parameter_normalised(ctrl, info.param_id), before) << i;
      EXPECT_EQ(shown(info.param_id), text) << i;
    }
  }
  // Exactly these four indices lack the automate flag.
  EXPECT_EQ(refused, (std::vector<int32_t>{0, 1, kLookAhead, 31}));
  EXPECT_EQ(shown(kLookAhead), lookAheadShown);
  EXPECT_NE(shown(kLookAhead), "750.000");
  // terminate pairs with the initialize above and comes before the final release.
  ct->base.terminate(ctrl);
  EXPECT_EQ(ct->unref(ctrl), 0u);
  Table(f)->unref(f);
}

TEST(Vst3Module, ConcurrentCreationsFromOneFactoryGiveDistinctWholeObjects) {
  Library lib(MORVANE2_VST3_MODULE);
  auto get = lib.Sym<GetFactoryProc>("GetPluginFactory");
  v3_plugin_factory** f = get();
  v3_class_info c;
  Table(f)->v1.get_class_info(f, 0, &c);
  constexpr int kThreads = 4;
  std::vector<void*> made(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      v3_plugin_factory** mine = get(); // every thread takes its own reference
      // Each thread writes only its own slot of `made`. The vector is sized before any thread
      // starts and never resized, so no lock is needed.
      Table(mine)->v1.create_instance(mine, c.class_id, v3_audio_processor_iid, &made[static_cast<size_t>(i)]);
      // The thread releases its own reference; the reference taken at the start of the test keeps
      // the factory alive.
      Table(mine)->unref(mine);
    });
  for (auto& t : threads) t.join();
  // A set of four means four distinct pointers. Two null results would collapse into one entry and
  // make the set smaller.
  std::set<void*> distinct(made.begin(), made.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  for (void* obj : made) {
    ASSERT_NE(obj, nullptr);
    auto** proc = static_cast<v3_audio_processor**>(obj);
    // Asking the processor to handle 64-bit samples shows each pointer is a whole working object,
    // not just a distinct address.
    EXPECT_EQ(v3_cpp_obj(proc)->can_process_sample_size(proc, V3_SAMPLE_64), V3_OK);
    v3_cpp_obj_unref(proc);
  }
  // With every thread's reference already released, the reference taken at the start is the last
  // one.
  EXPECT_EQ(Table(f)->unref(f), 0u);
}

// --- VST2: the entry points ---

namespace {

// Answers only the version query (2400) and the product-name query. Every other opcode gets 0.
intptr_t QuietHost(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  if (opcode == vst2::audioMasterVersion) return 2400;
  if (opcode == vst2::audioMasterGetProductString && ptr) std::strcpy(static_cast<char*>(ptr), "Tests");
  return 0;
}
using MainProc = vst2::AEffect* (*)(vst2::HostCallback);

// After effClose the record must not be used again.
void Close(vst2::AEffect* e) { e->control(e, vst2::effClose, 0, 0, nullptr, 0.0f); }

} // namespace

TEST(Vst2Module, EachCallGivesItsOwnRecordAndMainGivesTheSameRecord) {
  Library lib(MORVANE2_VST2_MODULE);
  auto pluginMain = lib.Sym<MainProc>("VSTPluginMain");
  auto legacyMain = lib.Sym<MainProc>("main");
  ASSERT_TRUE(pluginMain && legacyMain);
  vst2::AEffect* a = pluginMain(&QuietHost);
  vst2::AEffect* b = pluginMain(&QuietHost);
  vst2::AEffect* c = legacyMain(&QuietHost);
  ASSERT_TRUE(a && b && c);
  // Two calls of the same entry point must give separate records, each with its own internal
  // instance.
  EXPECT_NE(a, b);
  EXPECT_NE(a->effect_internal, b->effect_internal);
  for (vst2::AEffect* e : {a, c}) {
    EXPECT_EQ(e->magic_number, vst2::CharCode("VstP"));
    EXPECT_EQ(e->unique_id, vst2::CharCode("HM61"));
    EXPECT_EQ(e->version, 2100);
    EXPECT_EQ(e->num_params, 32);
    EXPECT_EQ(e->num_programs, 1);
    EXPECT_EQ(e->num_inputs, 4); // main pair, then the side-chain pair
    EXPECT_EQ(e->num_outputs, 2);
    EXPECT_EQ(e->_unknown_float_00, 1.0f);
    EXPECT_EQ(e->delay, 0);
    EXPECT_TRUE(e->flags & vst2::effFlagsCanReplacing);
    EXPECT_TRUE(e->flags & vst2::effFlagsCanDoubleReplacing);
    EXPECT_TRUE(e->flags & vst2::effFlagsProgramChunks);
    EXPECT_FALSE(e->flags & vst2::effFlagsHasEditor); // no editor can open yet
  }
  // The record from "main" carries the same flags and the same dispatcher and process functions as
  // one from VSTPluginMain.
  EXPECT_EQ(c->flags, a->flags);
  EXPECT_EQ(c->control, a->control);
  EXPECT_EQ(c->process_double, a->process_double);
  char name[64] = {};
  // Index 0 is the only program, since num_programs is 1.
  a->control(a, vst2::effGetProgramNameIndexed, 0, 0, name, 0.0f);
  EXPECT_STREQ(name, "Init");
  // Every record is closed on its own, including the two made by the same entry point.
  Close(a);
  Close(b);
  Close(c);
}

TEST(Vst2Module, ConcurrentEntryCallsGiveDistinctRecords) {
  Library lib(MORVANE2_VST2_MODULE);
  auto pluginMain = lib.Sym<MainProc>("VSTPluginMain");
  constexpr int kThreads = 4;
  std::vector<vst2::AEffect*> made(kThreads, nullptr);
  std::vector<std::thread> threads;
  // Each thread stores only into its own pre-sized slot.
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { made[static_cast<size_t>(i)] = pluginMain(&QuietHost); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<vst2::AEffect*>(made.begin(), made.end()).size(), static_cast<size_t>(kThreads));
  for (vst2::AEffect* e : made) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->num_programs, 1);
    Close(e);
  }
}

TEST(Vst2Module, AnswersTheDispatcherQueries) {
  Library lib(MORVANE2_VST2_MODULE);
  vst2::AEffect* e = lib.Sym<MainProc>("VSTPluginMain")(&QuietHost);
  // Every query passes 0.0f as the float argument.
  auto dispatch = [e](vst2::Opcode op, int32_t index, intptr_t value, void* ptr) { return e->control(e, op, index, value, ptr, 0.0f); };
  // effOpen is sent before any other query, as a host does.
  dispatch(vst2::effOpen, 0, 0, nullptr);
  char text[256] = {};
  dispatch(vst2::effGetParamName, kThreshold, 0, text);
  EXPECT_STRNE(text, "");
  // Threshold is automatable and LookAhead is not, which matches the VST3 controller refusing
  // LookAhead edits.
  EXPECT_EQ(dispatch(vst2::effCanBeAutomated, kThreshold, 0, nullptr), 1);
  EXPECT_EQ(dispatch(vst2::effCanBeAutomated, kLookAhead, 0, nullptr), 0);
  // A writable array, because the dispatcher takes the string through a void pointer.
  char canDo[] = "supportsGainReductionInfo";
  EXPECT_EQ(dispatch(vst2::effCanDo, 0, 0, canDo), 1);
  float gr = 1.0f;
  // gr is preset to 1.0, so a written gain reduction shows up as a value of at most 0 dB.
  EXPECT_EQ(dispatch(vst2::effVendorSpecific, vst2::CharCode("PreS"), vst2::CharCode("GRdB"), &gr), 1);
  EXPECT_LE(gr, 0.0f);
  EXPECT_EQ(dispatch(vst2::effVendorSpecific, vst2::CharCode("PreS"), vst2::CharCode("XXXX"), &gr), 0);
  // The pointer is preset to non-null. Since there is no editor, the plug-in must write null and
  // return 0.
  void* rect = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(dispatch(vst2::effEditGetRect, 0, 0, &rect), 0);
  EXPECT_EQ(rect, nullptr);
  EXPECT_EQ(dispatch(vst2::effEditOpen, 0, 0, nullptr), 0);
  dispatch(vst2::effGetEffectName, 0, 0, text);
  EXPECT_STREQ(text, "Morvane2");
  dispatch(vst2::effGetVendorString, 0, 0, text);
  EXPECT_STREQ(text, "Halvenmark");
  // The numbers as the published header gives them: process precision (0x4D) is taken in
  // both precisions, pan law (0x4A) is not precision and is not taken.
  EXPECT_EQ(dispatch(VST_EFFECT_OPCODE_4D, 0, vst2::kVstProcessPrecision64, nullptr), 1);
  EXPECT_EQ(dispatch(VST_EFFECT_OPCODE_4D, 0, vst2::kVstProcessPrecision32, nullptr), 1);
  EXPECT_EQ(dispatch(VST_EFFECT_OPCODE_4A, 0, 0, nullptr), 0);
  // Both the start and the end of processing must be answered with 1.
  EXPECT_EQ(dispatch(VST_EFFECT_OPCODE_PROCESS_BEGIN, 0, 0, nullptr), 1);
  EXPECT_EQ(dispatch(VST_EFFECT_OPCODE_PROCESS_END, 0, 0, nullptr), 1);
  Close(e);
}

// --- AAX: the description and the creation through the ACF entry points ---

TEST(AaxModule, DescriptionRegistersOneEffectWithTwoSideChainedConfigurations) {
  // A fresh module is opened so the description comes from a new load.
  auto m = moduletest::OpenNewModule(ModuleFormat::kAAX);
  ASSERT_TRUE(m);
  const host::AaxDescription& d = m->Aax();
  EXPECT_EQ(d.result, 0);
  ASSERT_EQ(d.effects.size(), 1u);
  const host::AaxEffectInfo& e = d.effects[0];
  EXPECT_EQ(e.effectID, "com.Halvenmark.aax.Morvane2");
  EXPECT_EQ(e.names, std::vector<std::string>{"Morvane2"});
  EXPECT_EQ(e.categories, std::vector<uint32_t>{2u});
  EXPECT_EQ(d.manufacturer, "Halvenmark");
  EXPECT_EQ(d.packageNames, std::vector<std::string>{"Morvane2"});
  EXPECT_EQ(d.packageVersion, 0x00020100u);
  EXPECT_NE(e.createEffectParameters, nullptr);
  EXPECT_NE(e.createEffectGUI, nullptr);
  ASSERT_EQ(e.components.size(), 2u);
  struct Expect {
    int channels;
    uint32_t native;
    uint32_t audioSuite;
  };
  // The mono configuration comes first and then the stereo one, each with its own Native and
  // AudioSuite identifiers.
  const Expect expect[] = {{1, aax::CharCode("IEF1"), aax::CharCode("IEA1")}, {2, aax::CharCode("IEF2"), aax::CharCode("IEA2")}};
  for (size_t i = 0; i < 2; ++i) {
    const host::AaxComponentInfo& c = e.components[i];
    using P = aax::AAX_EProperty;
    // Input and output stems both follow the configuration's channel count.
    const auto stem = expect[i].channels == 1 ? aax::AAX_eStemFormat_Mono : aax::AAX_eStemFormat_Stereo;
    EXPECT_EQ(c.Property(P::AAX_eProperty_InputStemFormat), stem);
    EXPECT_EQ(c.Property(P::AAX_eProperty_OutputStemFormat), stem);
    // Every configuration has one side-chain input and also sets the property announcing it.
    EXPECT_EQ(c.sideChainInputs, 1);
    EXPECT_EQ(c.Property(P::AAX_eProperty_SupportsSideChainInput), 1);
    EXPECT_EQ(c.Property(P::AAX_eProperty_PlugInID_Native), static_cast<int32_t>(expect[i].native));
    EXPECT_EQ(c.Property(P::AAX_eProperty_PlugInID_AudioSuite), static_cast<int32_t>(expect[i].audioSuite));
    EXPECT_EQ(c.Property(P::AAX_eProperty_ManufacturerID), static_cast<int32_t>(aax::CharCode("HMSL")));
    EXPECT_EQ(c.Property(P::AAX_eProperty_ProductID), static_cast<int32_t>(aax::CharCode("HM61")));
    EXPECT_EQ(c.Property(P::AAX_eProperty_CanBypass), 1);
    EXPECT_EQ(c.Property(P::AAX_eProperty_UsesTransport), 1);
    EXPECT_EQ(c.midiNodes, 0);
    EXPECT_NE(c.renderProc, nullptr);
  }
  // Fixes the packing order of CharCode: the first character lands in the most significant byte
  // ('I' 0x49, 'E' 0x45, 'F' 0x46, '1' 0x31).
  EXPECT_EQ(aax::CharCode("IEF1"), 0x49454631u);
}

TEST(AaxModule, ExportsTheSevenEntryPointsAndUnloadsOnlyWithoutInstances) {
  Library lib(MORVANE2_AAX_MODULE);
  for (const char* name : {"ACFRegisterPlugin", "ACFRegisterComponent", "ACFGetClassFactory", "ACFCanUnloadNow",
                           "ACFStartup", "ACFShutdown", "ACFGetSDKVersion"})
    EXPECT_NE(lib.Sym<void*>(name), nullptr) << name;
  uint64_t version = 0;
  // The call returns 0 and must write a nonzero version.
  EXPECT_EQ(lib.Sym<ACFGetSDKVersionProc>("ACFGetSDKVersion")(&version), 0);
  EXPECT_NE(version, 0u);

  auto m = moduletest::OpenNewModule(ModuleFormat::kAAX);
  // Unloading is allowed only while no instance exists: before creation, not while p lives, and
  // again once p's scope has ended.
  EXPECT_TRUE(m->CanUnloadNow());
  {
    auto p = Create(*m);
    EXPECT_FALSE(m->CanUnloadNow());
  }
  EXPECT_TRUE(m->CanUnloadNow());
}

TEST(AaxModule, ChunkHasTheUniqueIdentifierAndComparesAsDiffering) {
  auto m = moduletest::OpenNewModule(ModuleFormat::kAAX);
  // The effect's creation function is taken from the description and cast to its real type.
  auto create = reinterpret_cast<aax::AAX_CreateEffectParametersProc>(m->Aax().effects[0].createEffectParameters);
  aax::AAX_IEffectParameters* fx = create();
  ASSERT_NE(fx, nullptr);
  int32_t n = 0;
  fx->GetNumberOfChunks(&n);
  EXPECT_EQ(n, 1);
  aax::AAX_CTypeID id = 0;
  ASSERT_EQ(fx->GetChunkIDFromIndex(0, &id), 0);
  EXPECT_EQ(id, aax::CharCode("HM61"));
  // The only chunk is at index 0, so index 1 gets an error code, and an unknown chunk identifier
  // gets another.
  EXPECT_EQ(fx->GetChunkIDFromIndex(1, &id), -20006);
  uint32_t size = 0;
  EXPECT_EQ(fx->GetChunkSize(aax::CharCode("XXXX"), &size), -20007);
  ASSERT_EQ(fx->GetChunkSize(aax::CharCode("HM61"), &size), 0);
  // Storage is sized by ChunkAllocSize for the reported data size, and fSize is filled in before
  // GetChunk is called.
  std::vector<uint8_t> storage(aax::ChunkAllocSize(static_cast<int32_t>(size)));
  auto* chunk = reinterpret_cast<aax::AAX_SPlugInChunk*>(storage.data());
  chunk->fSize = static_cast<int32_t>(size);
  EXPECT_EQ(fx->GetChunk(aax::CharCode("XXXX"), chunk), -20007);
  ASSERT_EQ(fx->GetChunk(aax::CharCode("HM61"), chunk), 0);
  // The chunk's data starts with the same "RIFF" header that the state test damages.
  EXPECT_EQ(std::memcmp(chunk->fData, "RIFF", 4), 0);
  bool equal = true;
  ASSERT_EQ(fx->CompareActiveChunk(chunk, &equal), 0);
  EXPECT_FALSE(equal); // the plug-in's own chunk never compares equal
  // Changing only the identifier turns the comparison to equal.
  chunk->fChunkID = aax::CharCode("XXXX");
  fx->CompareActiveChunk(chunk, &equal);
  EXPECT_TRUE(equal); // a chunk of another identifier does
  // Restoring a chunk of an unknown identifier is refused with the same error code that GetChunk
  // gave.
  EXPECT_EQ(fx->SetChunk(aax::CharCode("XXXX"), chunk), -20007);
  fx->Release();
}

TEST(AaxModule, ConcurrentCreationsGiveDistinctObjects) {
  auto m = moduletest::OpenNewModule(ModuleFormat::kAAX);
  auto create = reinterpret_cast<aax::AAX_CreateEffectParametersProc>(m->Aax().effects[0].createEffectParameters);
  constexpr int kThreads = 4;
  std::vector<aax::AAX_IEffectParameters*> made(kThreads, nullptr);
  std::vector<std::thread> threads;
  // Each thread stores only into its own slot of the pre-sized vector.
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { made[static_cast<size_t>(i)] = create(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<aax::AAX_IEffectParameters*>(made.begin(), made.end()).size(), static_cast<size_t>(kThreads));
  for (auto* fx : made) {
    ASSERT_NE(fx, nullptr);
    int32_t n = 0;
    fx->GetNumberOfParameters(&n);
    // 32 parameters, the same count the VST2 record gives.
    EXPECT_EQ(n, 32);
    fx->Release();
  }
}

// --- a plug-in of another maker through the same host ---

TEST(ThirdPartyVst2, LoadsAndProcessesAudio) {
  // What the other maker's module keeps at unload is its own affair.
  [[maybe_unused]] LeaksIgnored ignore;
  // The test relies on this module being installed at this path. If Open fails, the error text is
  // printed with the failed assertion.
  const char* path = "/usr/lib/vst/lsp-plugins/compressor-mono.so";
  std::string error;
  auto m = Module::Open(path, ModuleFormat::kVST2, &error);
  ASSERT_TRUE(m) << error;
  EXPECT_FALSE(m->Info().name.empty());
  InstanceOptions o;
  // One main input and one output; the null argument to Process below leaves out any side chain.
  o.mainInputs = o.outputs = 1;
  auto p = m->CreateInstance(o, &error);
  ASSERT_TRUE(p) << error;
  ASSERT_GT(p->NumParams(), 0);
  EXPECT_FALSE(p->ParamName(0).empty());
  ASSERT_TRUE(p->Prepare(48000.0, 256));
  Signal in(256);
  std::vector<double> out(256, 0.0);
  double* o0[1] = {out.data()};
  double energy = 0.0;
  // Energy is summed over 40 blocks of 256 samples, 10240 samples in all. Any non-finite sample
  // stops the test at once, and a zero total means only silence came out.
  for (int b = 0; b < 40; ++b) {
    ASSERT_TRUE(p->Process(in.In(), nullptr, o0, 256));
    for (double v : out) {
      ASSERT_TRUE(std::isfinite(v));
      energy += v * v;
    }
  }
  EXPECT_GT(energy, 0.0);
}
