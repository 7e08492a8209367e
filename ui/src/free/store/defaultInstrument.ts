// The instrument a page plays until one is chosen: the store starts with it,
// and it is what the stored settings mean when they name no instrument.
export const DEFAULT_INSTRUMENT = 'upright2';
