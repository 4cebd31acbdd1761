/** The set-up screen's rules that need no screen: advice for a failed test, field tests. */
import type { TestConnectionParams } from "./core-api";

export interface StorageValues {
  endpoint: string;
  bucket: string;
  accessKey: string;
  secretKey: string;
  region: string;
}

export const kEmptyStorage: StorageValues = {
  endpoint: "",
  bucket: "",
  accessKey: "",
  secretKey: "",
  region: "auto",
};

export function sameStorage(a: StorageValues, b: StorageValues): boolean {
  return (
    a.endpoint === b.endpoint &&
    a.bucket === b.bucket &&
    a.accessKey === b.accessKey &&
    a.secretKey === b.secretKey &&
    a.region === b.region
  );
}

/** The five values as the core's commands take them, exactly as entered. */
export function storageParams(s: StorageValues): TestConnectionParams {
  return { endpoint: s.endpoint, bucket: s.bucket, access_key: s.accessKey, secret_key: s.secretKey, region: s.region };
}

/** Endpoint, bucket and both keys hold more than white space; the region takes no part. */
export function storageComplete(s: StorageValues): boolean {
  return [s.endpoint, s.bucket, s.accessKey, s.secretKey].every((value) => value.trim() !== "");
}

export const kInvitePrefix = "varn:";

/** "Apply" is offered for a text that, trimmed, begins with the prefix in exactly this case. */
export function inviteApplicable(code: string): boolean {
  return code.trim().startsWith(kInvitePrefix);
}

// In order, on the lower-cased message; the first whose words occur gives the advice.
const kTestAdvice: [words: string[], advice: string][] = [
  [
    ["nosuchbucket", "not found"],
    "Bucket not found. Double-check the bucket name and that you've created it on your provider.",
  ],
  [
    ["invalidaccesskey", "signaturedoesnotmatch", "forbidden"],
    "Storage credentials look invalid. Re-paste the access key and secret key — they are case-sensitive.",
  ],
  [["dns", "getaddrinfo"], "Could not resolve the endpoint. Check the endpoint URL and your internet connection."],
  [["timeout", "timed out"], "Connection timed out. Check your network or your provider's status page."],
  [["certificate", "ssl"], "TLS/certificate error. Double-check the endpoint URL."],
  // The core cannot build a request for an endpoint without an http or https scheme.
  [
    ["failed to construct request"],
    "The endpoint URL must start with https:// (or http:// for a server on this machine).",
  ],
  // A web page, or anything else that answers without an S3 listing.
  [["response error"], "The endpoint answered, but not as S3-compatible storage. Check the URL."],
  [["tcp connect error"], "Nothing answered at this endpoint. Check the URL and that the server is running."],
];

// The values typed into the storage step, and the endpoint's host, as they may stand in the
// core's text; longest first, so that the endpoint goes before the host it holds.
function typedValues(values: StorageValues): string[] {
  const typed = [values.endpoint.trim(), values.bucket.trim(), values.accessKey.trim(), values.region.trim()];
  try {
    typed.push(new URL(values.endpoint.trim()).hostname);
  } catch {
    // Not a URL: the endpoint as typed is all the text can hold of it.
  }
  return typed
    .map((value) => value.toLowerCase())
    .filter((value) => value !== "")
    .sort((a, b) => b.length - a.length);
}

/**
 * What the error box shows for a failed "Test Connection": advice, else the message itself.
 * The advice is chosen by the core's words only: a host or bucket named "ssl-proxy" or
 * "timeout-tests" that the text repeats must not pick it.
 */
export function friendlyTestError(message: string, values?: StorageValues): string {
  let text = message.toLowerCase();
  for (const value of values ? typedValues(values) : []) text = text.split(value).join(" ");
  return kTestAdvice.find(([words]) => words.some((word) => text.includes(word)))?.[1] ?? message;
}
