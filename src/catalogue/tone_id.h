// ToneId: the key of every instrument. Files and commands carry a 16-bit tone
// id ("coreTone", the "tone" argument); tone_from_id turns it into a ToneId of
// a kind (the built-in instruments 0-150, 151 Dynamic for custom and imported
// instruments, 152 "no instrument" in optional slots) and a custom index that
// counts for equality and hashing only with kind Dynamic. Plain values, any thread.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quiravo::catalogue {

enum class ToneKind : std::uint16_t {
  Off, Piano, SynthEngine, AcousticGuitar, ElectricGuitar, Solfege, Kalimba, Harmonium, PianoOutdoors,
  MellotronFlute, Wurli, Pianet, Cp80, PianoGrand, Rhodes1, Rhodes2, Ukelele, Charango, HouseSynth, M1Piano,
  Oud, Glock, Harp, Marimba, Xylophone, PianoUpright1, PianoUpright2, HornsLo, HornsHi, Cello, Organ,
  NylonGuitar, M1PianoBass, PianoUpright3, CowSynth, HonkyTonkPiano, KawaiUpright, YamahaGrand, Rhodes3,
  DanceOrgan, DrawbarOrgan, PercussiveOrgan, RockOrgan1, RockOrgan2, DroneOrgan, TonewheelOrgan,
  StringQuartetLo, StringQuartetHi, Dulcimer, Kalimba2, SpanishGuitar, YamahaGuitar, HohnerAccordion,
  Accordion1, Accordion2, MicrobrutePiano, MicrobruteSharp, MicrobruteSquare, MinitaurDetune, MinitaurShortSq,
  ProdigyDynabass, MfbKraftzwerg, Sh2BigR, Sh2Funky, Sh2Plastics, Ax80WiseOldPad, Ax80Wonderment,
  Hs80BoredCanada, Cs30SomethingBad, Cs30SpaceBass, TetraSlob, Ana4Anianalog, Ana4FlyRobin, Ana4GritPad,
  JunoOpenPad, JunoPulseBass, JunoPwPluck, JunoRich, JunoSine, JupLongerGrape, JupNoisyBass, JupVorlansPad,
  JupPantryPassion, JupPetalsPiano, JupSexySynth, JupSquidgyBlack, JupSticky, JupSubmissive, JupSwishyPiano,
  JupVikingsPad, Jx3pBigJx, Jx3pBrassy, Jx3pDcoPiano, Jx3pDrunkCat, Jx3pGasflowers, Jx3pLfoFade,
  Jx3pRounderBass, Jx3pSimple, Jx3pWet, Jx8pDarkDetuned, Jx8pDarkPad, Jx8pNoChorus, Jx8pSensync,
  KorgMPAlleyCat, KorgMPAntagonist, KorgMPBellish, KorgMPBigBass, KorgMPFinally, KorgMPFinishHim,
  KorgMPGhosts, KorgMPMeatPad, KorgMPMrTiger, KorgMPOddRelative, KorgMPResBass, KorgMPRumbleNuts,
  KorgMPShortTri, KorgMPSquare, KorgMPSynthBass, KorgMPTriangle, KorgMPWormLead, KorgZ1EatWires, KorgZ1Plinky,
  OberXBigStack, OberXMpesque, OberXSinPad, OberXSomeBass, OberXSpring, OberXWhatever, PolarisCantank,
  PolarisDoingThing, PolarisNervous, PolarisPwBass, PolarisSolidPass, PolarisSquareFilt, AlienRadio,
  SuperFmPad, BasicImpulse3, K5005Ep, K5005OrganPad, VirusHyperSaw, GuitarGretch, GuitarArchtop, GuitarSg,
  GuitarHofner, UprightBass, HouseOrganBass, RaveStabsBass, MelodyGlockenspiel, MelodyAltoSax, MelodyVoxChop,
  ModelledStrings,
  Dynamic,
  None,
};

inline constexpr std::uint16_t kBuiltinKindCount = 151;

struct ToneId {
  ToneKind kind = ToneKind::Off;
  std::uint16_t custom_index = 0;

  static constexpr ToneId none() { return ToneId{ToneKind::None, 0}; }
  constexpr bool is_none() const { return kind == ToneKind::None; }
  constexpr bool is_dynamic() const { return kind == ToneKind::Dynamic; }

  friend constexpr bool operator==(const ToneId& a, const ToneId& b) {
    return a.kind == b.kind && (a.kind != ToneKind::Dynamic || a.custom_index == b.custom_index);
  }
};

struct ToneIdHash {
  std::size_t operator()(const ToneId& t) const noexcept {
    std::uint32_t key = static_cast<std::uint32_t>(t.kind) << 16;
    if (t.is_dynamic()) key |= t.custom_index;
    return std::hash<std::uint32_t>{}(key);
  }
};

// Total: every id maps to a kind (never None); the custom index is the id itself.
ToneId tone_from_id(std::uint16_t id);

// The kind's name ("Piano", "Dynamic", "None").
std::string_view tone_kind_name(ToneKind kind);
// The smallest tone id that maps to a built-in kind (its id in files).
std::uint16_t tone_id_of_kind(ToneKind kind);

// The id that files and commands use for the tone: the custom index when it maps
// back to this tone (every tone_from_id result), else the kind's smallest id.
std::uint16_t tone_wire_id(const ToneId& tone);

// Display form used in logs: the kind's name, "Dynamic(205)" for Dynamic.
std::string tone_display(const ToneId& tone);

}  // namespace quiravo::catalogue

template <>
struct std::hash<quiravo::catalogue::ToneId> : quiravo::catalogue::ToneIdHash {};

template <>
struct fmt::formatter<quiravo::catalogue::ToneId> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const quiravo::catalogue::ToneId& tone, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(quiravo::catalogue::tone_display(tone), ctx);
  }
};
