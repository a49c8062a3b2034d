#pragma once
// Host identification: turns the name a host gives for itself into a small host number.
// The latency report and the about box are keyed on these numbers.

// HostId: -1 until the platform has identified the host, 0 for a host the table does not
// list, and one number per listed host. The numbers are fixed: the latency rules and the
// about box key on them.
enum HostIdNumber : int {
  kHostUnidentified = -1,
  kHostUnlisted = 0,
  kHostReaper = 1,
  kHostProTools = 2,
  kHostCubase = 3,
  kHostNuendo = 4,
  kHostCakewalk = 5,
  kHostVegas = 6,
  kHostFLStudio = 7,
  kHostSamplitude = 8,
  kHostAbletonLive = 9,
  kHostTracktion = 10,
  kHostNTrackStudio = 11,
  kHostMelodyne = 12,
  kHostVstScanner = 13,
  kHostAulab = 14,
  kHostForte = 15,
  kHostChainer = 16,
  kHostAudition = 17,
  kHostOrion = 18,
  kHostBias = 19,
  kHostSawStudio = 20,
  kHostLogicPro = 21,
  kHostGarageBand = 22,
  kHostDigitalPerformer = 23,
  kHostStandalone = 24,
  kHostAudioMulch = 25,
  kHostStudioOne = 26,
  kHostVst3TestHost = 27,
  kHostArdour = 28,
  kHostRenoise = 29,
  kHostOpenMPT = 30,
  kHostWavelab = 31,
  kHostWavelabElements = 32,
  kHostTwistedWave = 33,
  kHostBitwigStudio = 34,
  kHostWWW = 35,
  kHostReason = 36,
  kHostGoldWave = 37,
  kHostWaveform = 38,
  kHostAudacity = 39,
  kHostAcoustica = 40,
  kHostPluginDoctor = 41,
  kHostIzotopeRX = 42,
  kHostSaviHost = 43,
  kHostBlueCatVstHost = 44,
  kHostSadie = 45,
  kHostSpectraLayers = 46,
  kHostVstHost = 47,
  kHostVstPluginAnalyser = 48,
  kHostWavosaur = 49,
  kHostMixbus32C = 50,
  kHostKushviewElement = 51,
  kHostJuceVstHost = 52,
  kHostKompleteKontrol = 53,
  kHostVst3Shell = 54,
  kHostLuna = 55,
  kHostAudioGridderServer = 56,
  kHostVstLive = 57,
  kHostEqualizerApo = 58,
  kHostArchitect = 59,
  kHostIzotopeVst3Host = 60,
  kHostCantabile3 = 61,
};

// Lower-cases ASCII A-Z in (at most the first 255 bytes of) the name and returns the number
// (1 to 61) of the first table entry found in it; 0 when none is, or when name is null.
// The platform keeps -1 until a host has been identified; this function never gives it.
// Pure function: no state, callable from any thread.
int LookUpHostId(const char* name);

// The host's display name for a host number; "Unknown" outside 1 to 61.
const char* HostDisplayName(int hostId);
