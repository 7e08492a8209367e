// The output FX panel's page-start sequence as the shell sees it, in order:
// parameter sets as "module param", every other call as "command {args}". The
// unit tests and the browser test compare the calls they record with it.

export const FX_START_SEQUENCE = [
  'fx_set_bypass {"module":1,"bypassed":true}',
  'fx_set_bypass {"module":5,"bypassed":true}',
  'fx_set_bypass {"module":8,"bypassed":true}',
  ...[1, 2, 2, 2].map((route, stream) => `fx_set_route {"stream":${stream},"route":${route}}`),
  ...[0, 1, 2, 3].map((stream) => `fx_set_stream_gain {"stream":${stream},"db":0}`),
  'get_audio_sample_rate {}',
  'nam input_gain',
  'fx_set_spectrum_enabled {"on":false}',
  'delay ping_pong',
  'delay time',
  'comp type_digital',
  'comp digital_ratio',
  'comp digital_knee',
  'limiter type_mastering2',
  'limiter dry_wet',
  'limiter output',
  'ott comp_depth',
  'ott lift_depth',
  'ott depth',
  'inflamer drive',
  'fx_set_bypass {"module":9,"bypassed":false}',
  'fx_set_bypass {"module":10,"bypassed":true}',
  'fx_set_bypass {"module":11,"bypassed":false}',
];

/** A recorded call as the sequence names it. */
export function describeFxCall(command, args) {
  return command === 'fx_set_param' ? `${args.module} ${args.param}` : `${command} ${JSON.stringify(args)}`;
}
