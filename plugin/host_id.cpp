#include "plugin/host_id.h"

#include <cstring>

namespace {

struct HostEntry {
  const char* text;   // lower-case substring searched for in the host's name
  HostIdNumber id;
  const char* displayName;   // as the about box shows it
};

// The one table of known hosts, tested in this order; the first entry found wins. Some entries
// come before others they overlap with on purpose ("vst live" before "live", "wavelab elements"
// before "wavelab"), and the very generic "standalone" and "www" come last. Element has two
// names.
constexpr HostEntry kHostTable[] = {
    {"vst live", kHostVstLive, "VST Live"},
    {"reaper", kHostReaper, "Reaper"},
    {"protools", kHostProTools, "Protools"},
    {"cubase", kHostCubase, "Cubase"},
    {"nuendo", kHostNuendo, "Nuendo"},
    {"cakewalk", kHostCakewalk, "Cakewalk"},
    {"vegas", kHostVegas, "Vegas"},
    {"fruity", kHostFLStudio, "FL Studio"},
    {"samplitude", kHostSamplitude, "Samplitude"},
    {"live", kHostAbletonLive, "Ableton Live"},
    {"tracktion", kHostTracktion, "Tracktion"},
    {"ntracks", kHostNTrackStudio, "n-Track Studio"},
    {"melodyne", kHostMelodyne, "Melodyne"},
    {"vstmanlib", kHostVstScanner, "Vst-Scanner"},
    {"aulab", kHostAulab, "Aulab"},
    {"forte", kHostForte, "Forte"},
    {"chainer", kHostChainer, "Chainer"},
    {"audition", kHostAudition, "Audition"},
    {"orion", kHostOrion, "Orion"},
    {"bias", kHostBias, "Bias"},
    {"sawstudio", kHostSawStudio, "Sawstudio"},
    {"logic", kHostLogicPro, "Logic Pro"},
    {"garageband", kHostGarageBand, "Garageband"},
    {"digital", kHostDigitalPerformer, "Digital Performer"},
    {"audiomulch", kHostAudioMulch, "Audiomulch"},
    {"presonus", kHostStudioOne, "Studio One"},
    {"vst3plugintesthost", kHostVst3TestHost, "Vst3 Test Host"},
    {"ardour", kHostArdour, "Ardour"},
    {"renoise", kHostRenoise, "Renoise"},
    {"openmpt", kHostOpenMPT, "OpenMPT"},
    {"wavelab elements", kHostWavelabElements, "Wavelab Elements"},
    {"wavelab", kHostWavelab, "Wavelab"},
    {"twistedwave", kHostTwistedWave, "TwistedWave"},
    {"bitwig studio", kHostBitwigStudio, "Bitwig Studio"},
    {"reason", kHostReason, "Reason"},
    {"gwvst", kHostGoldWave, "GoldWave"},
    {"waveform", kHostWaveform, "Waveform"},
    {"audacity", kHostAudacity, "Audacity"},
    {"acoustica", kHostAcoustica, "Acoustica"},
    {"plugindoctor", kHostPluginDoctor, "Plugindoctor"},
    {"izotope rx", kHostIzotopeRX, "Izotope RX"},
    {"savihost", kHostSaviHost, "Savihost"},
    {"blue cat's vst host", kHostBlueCatVstHost, "Blue Cat's Vst Host"},
    {"sadie", kHostSadie, "Sadie"},
    {"spectralayers", kHostSpectraLayers, "SpectraLayers"},
    {"vsthost", kHostVstHost, "VSTHost"},
    {"vst plugin analyser", kHostVstPluginAnalyser, "VST Plugin Analyser"},
    {"wavosaur", kHostWavosaur, "Wavosaur"},
    {"mixbus32c", kHostMixbus32C, "Mixbus32C"},
    {"kv_elementfx", kHostKushviewElement, "Kushview Element"},
    {"element", kHostKushviewElement, "Kushview Element"},
    {"juce vst host", kHostJuceVstHost, "Juce VST Host"},
    {"komplete kontrol", kHostKompleteKontrol, "NI Komplete Kontrol"},
    {"vst3shell", kHostVst3Shell, "VST3Shell"},
    {"com.uaudio.luna", kHostLuna, "Luna"},   // Universal Audio LUNA names itself by its application identifier
    {"audiogridderserver", kHostAudioGridderServer, "AudioGridderServer"},
    {"equalizer apo", kHostEqualizerApo, "Equalizer APO"},
    {"architect", kHostArchitect, "Architect"},
    {"izotope vst3 host", kHostIzotopeVst3Host, "Izotope VST3 Host"},
    {"cantabile 3", kHostCantabile3, "Cantabile 3"},
    {"standalone", kHostStandalone, "Standalone"},
    {"www", kHostWWW, "WWW"},
};

constexpr int kMaxNameChars = 255;

} // namespace

int LookUpHostId(const char* name) {
  if (name == nullptr) return kHostUnlisted;

  // Only ASCII letters are folded: bytes above 127 are compared as they are, whatever the
  // process locale says about them.
  char lower[kMaxNameChars + 1];
  int n = 0;
  for (; n < kMaxNameChars && name[n] != '\0'; ++n) {
    const char c = name[n];
    lower[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  lower[n] = '\0';

  for (const HostEntry& e : kHostTable) {
    if (std::strstr(lower, e.text) != nullptr) return e.id;
  }
  return kHostUnlisted;
}

const char* HostDisplayName(int hostId) {
  for (const HostEntry& e : kHostTable)
    if (e.id == hostId) return e.displayName;
  return "Unknown";
}
