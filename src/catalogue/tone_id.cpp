/*
 * Maps 16-bit tone ids to ToneId values and back, and gives each kind a name and a display form.
 * Two constant tables kept in enum order (names and ids) are indexed by a kind's numeric value,
 * and a third table, built from the ids at compile time, turns an id back into its kind. Ids up to
 * 187 go through that table, ids from 200 up become Dynamic with the id as custom index, and ids
 * in between become Off. tone_wire_id relies on tone_from_id to decide whether a tone's own custom
 * index can be written back as it stands.
 */
#include "catalogue/tone_id.h"

#include <array>

namespace quiravo::catalogue {
namespace {

// Indexed by a ToneKind's numeric value, so the order must match the enum; Dynamic and None have
// no entry and are named in tone_kind_name.
constexpr std::array<std::string_view, kBuiltinKindCount> kKindNames = {
  "Off", "Piano", "SynthEngine", "AcousticGuitar", "ElectricGuitar", "Solfege", "Kalimba", "Harmonium",
  "PianoOutdoors", "MellotronFlute", "Wurli", "Pianet", "Cp80", "PianoGrand", "Rhodes1", "Rhodes2", "Ukelele",
  "Charango", "HouseSynth", "M1Piano", "Oud", "Glock", "Harp", "Marimba", "Xylophone", "PianoUpright1",
  "PianoUpright2", "HornsLo", "HornsHi", "Cello", "Organ", "NylonGuitar", "M1PianoBass", "PianoUpright3",
  "CowSynth", "HonkyTonkPiano", "KawaiUpright", "YamahaGrand", "Rhodes3", "DanceOrgan", "DrawbarOrgan",
  "PercussiveOrgan", "RockOrgan1", "RockOrgan2", "DroneOrgan", "TonewheelOrgan", "StringQuartetLo",
  "StringQuartetHi", "Dulcimer", "Kalimba2", "SpanishGuitar", "YamahaGuitar", "HohnerAccordion", "Accordion1",
  "Accordion2", "MicrobrutePiano", "MicrobruteSharp", "MicrobruteSquare", "MinitaurDetune", "MinitaurShortSq",
  "ProdigyDynabass", "MfbKraftzwerg", "Sh2BigR", "Sh2Funky", "Sh2Plastics", "Ax80WiseOldPad",
  "Ax80Wonderment", "Hs80BoredCanada", "Cs30SomethingBad", "Cs30SpaceBass", "TetraSlob", "Ana4Anianalog",
  "Ana4FlyRobin", "Ana4GritPad", "JunoOpenPad", "JunoPulseBass", "JunoPwPluck", "JunoRich", "JunoSine",
  "JupLongerGrape", "JupNoisyBass", "JupVorlansPad", "JupPantryPassion", "JupPetalsPiano", "JupSexySynth",
  "JupSquidgyBlack", "JupSticky", "JupSubmissive", "JupSwishyPiano", "JupVikingsPad", "Jx3pBigJx",
  "Jx3pBrassy", "Jx3pDcoPiano", "Jx3pDrunkCat", "Jx3pGasflowers", "Jx3pLfoFade", "Jx3pRounderBass",
  "Jx3pSimple", "Jx3pWet", "Jx8pDarkDetuned", "Jx8pDarkPad", "Jx8pNoChorus", "Jx8pSensync", "KorgMPAlleyCat",
  "KorgMPAntagonist", "KorgMPBellish", "KorgMPBigBass", "KorgMPFinally", "KorgMPFinishHim", "KorgMPGhosts",
  "KorgMPMeatPad", "KorgMPMrTiger", "KorgMPOddRelative", "KorgMPResBass", "KorgMPRumbleNuts",
  "KorgMPShortTri", "KorgMPSquare", "KorgMPSynthBass", "KorgMPTriangle", "KorgMPWormLead", "KorgZ1EatWires",
  "KorgZ1Plinky", "OberXBigStack", "OberXMpesque", "OberXSinPad", "OberXSomeBass", "OberXSpring",
  "OberXWhatever", "PolarisCantank", "PolarisDoingThing", "PolarisNervous", "PolarisPwBass",
  "PolarisSolidPass", "PolarisSquareFilt", "AlienRadio", "SuperFmPad", "BasicImpulse3", "K5005Ep",
  "K5005OrganPad", "VirusHyperSaw", "GuitarGretch", "GuitarArchtop", "GuitarSg", "GuitarHofner",
  "UprightBass", "HouseOrganBass", "RaveStabsBass", "MelodyGlockenspiel", "MelodyAltoSax", "MelodyVoxChop",
  "ModelledStrings",
};

// The tone id of each built-in kind, in kind order; ids missing here map to Off.
constexpr std::array<std::uint16_t, kBuiltinKindCount> kKindIds = {
  0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
  29, 30, 31, 32, 33, 34, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 54, 55, 56, 57, 58,
  60, 61, 62, 63, 64, 65, 66, 67, 68, 70, 72, 73, 74, 76, 79, 80, 81, 82, 83, 84, 85, 86, 88, 89, 90, 92, 93,
  94, 96, 98, 99, 100, 101, 102, 105, 106, 107, 108, 109, 110, 112, 113, 115, 116, 117, 119, 120, 123, 124,
  125, 126, 127, 128, 130, 132, 133, 134, 135, 136, 137, 138, 139, 141, 142, 143, 145, 146, 147, 148, 149,
  150, 151, 152, 153, 154, 155, 156, 157, 159, 160, 161, 169, 170, 176, 177, 178, 179, 180, 181, 182, 183,
  184, 185, 186, 187,
};

// Must equal the largest entry of kKindIds, since it sizes the reverse table and make_id_table
// writes at kKindIds[kind].
constexpr std::uint16_t kLastTableId = 187;
// Ids 188 to 199 are neither in the table nor dynamic, so tone_from_id gives them kind Off.
constexpr std::uint16_t kFirstDynamicId = 200;

// Starts all zero, so every id no kind claims (35 and 36, for example) reads back as kind 0, Off;
// the kind indexes stay below 151 and so fit a byte.
constexpr std::array<std::uint8_t, kLastTableId + 1> make_id_table() {
  std::array<std::uint8_t, kLastTableId + 1> table{};  // 0 = Off
  for (std::uint16_t kind = 0; kind < kBuiltinKindCount; ++kind) table[kKindIds[kind]] = static_cast<std::uint8_t>(kind);
  return table;
}
constexpr auto kIdToKind = make_id_table();

}  // namespace

// The id is always kept as the custom index, but equality ignores it for every kind except
// Dynamic: 35 gives {Off, 35}, 205 gives {Dynamic, 205}, 1 gives {Piano, 1}.
ToneId tone_from_id(std::uint16_t id) {
  if (id <= kLastTableId) return ToneId{static_cast<ToneKind>(kIdToKind[id]), id};
  if (id >= kFirstDynamicId) return ToneId{ToneKind::Dynamic, id};
  return ToneId{ToneKind::Off, id};
}

// Any value from 151 up other than Dynamic falls to "None".
std::string_view tone_kind_name(ToneKind kind) {
  const auto k = static_cast<std::uint16_t>(kind);
  if (k < kBuiltinKindCount) return kKindNames[k];
  if (kind == ToneKind::Dynamic) return "Dynamic";
  return "None";
}

// Dynamic and None have no fixed id and give 0.
std::uint16_t tone_id_of_kind(ToneKind kind) {
  const auto k = static_cast<std::uint16_t>(kind);
  return k < kBuiltinKindCount ? kKindIds[k] : 0;
}

// Example: {Piano, 0} fails the round trip (0 reads back as Off) and gives 1; {Off, 35} passes,
// since Off ignores the index, and keeps 35; {Dynamic, 205} keeps 205.
std::uint16_t tone_wire_id(const ToneId& tone) {
  if (tone_from_id(tone.custom_index) == tone) return tone.custom_index;
  return tone_id_of_kind(tone.kind);
}

std::string tone_display(const ToneId& tone) {
  // Only Dynamic shows its index, because for the other kinds it does not count for equality.
  if (tone.is_dynamic()) return fmt::format("Dynamic({})", tone.custom_index);
  return std::string(tone_kind_name(tone.kind));
}

}  // namespace quiravo::catalogue
