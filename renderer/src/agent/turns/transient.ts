// Whether a failure text looks like a passing network or service failure, worth retrying.
const PATTERNS: RegExp[] = [
  /net::|network|offline|econnreset|econnrefused|etimedout|enotfound|epipe|socket hang up|fetch failed|unreachable|disconnect|overloaded|service unavailable/i,
  /(?<![\p{L}\p{N}_])(socket|timeout|terminated|aborted|429|502|503|504)(?![\p{L}\p{N}_])/iu,
  /timeout|time out|timedout|timed out/i,
  /rate.?limit/i,
  /connection (closed|reset|refused|aborted|error|lost)/i,
  /stream (closed|error|disconnected|interrupted)/i,
];

export function isTransientFailure(text: string): boolean {
  return PATTERNS.some((p) => p.test(text));
}
