import { describe, expect, it } from "vitest";
import { friendlyTestError, inviteApplicable, storageComplete } from "./setup-helpers";

const kBucketAdvice = "Bucket not found. Double-check the bucket name and that you've created it on your provider.";
const kKeyAdvice =
  "Storage credentials look invalid. Re-paste the access key and secret key — they are case-sensitive.";
const kDnsAdvice = "Could not resolve the endpoint. Check the endpoint URL and your internet connection.";
const kTimeoutAdvice = "Connection timed out. Check your network or your provider's status page.";
const kTlsAdvice = "TLS/certificate error. Double-check the endpoint URL.";
const kSchemeAdvice = "The endpoint URL must start with https:// (or http:// for a server on this machine).";
const kNotS3Advice = "The endpoint answered, but not as S3-compatible storage. Check the URL.";
const kNobodyAdvice = "Nothing answered at this endpoint. Check the URL and that the server is running.";

describe("friendlyTestError", () => {
  it.each([
    // The core's own texts for test_connection.
    ["S3 operation failed: HTTP 404 — Resource not found. The bucket or file may have been deleted.", kBucketAdvice],
    ["S3 operation failed: Connection timed out. Check your network and endpoint URL.", kTimeoutAdvice],
    ["S3 operation failed: Connection failed: dns error: Could not resolve host: nope.invalid", kDnsAdvice],
    [
      "S3 operation failed: Connection failed: certificate problem: unable to get local issuer certificate",
      kTlsAdvice,
    ],
    // An endpoint without a scheme or with a mistyped one, a web page, nothing listening.
    ["S3 operation failed: failed to construct request", kSchemeAdvice],
    ["S3 operation failed: response error", kNotS3Advice],
    ["S3 operation failed: Connection failed: tcp connect error: Couldn't connect to server", kNobodyAdvice],
    // A refused key meets no rule, nor do the core's own refusals: its words stand.
    [
      "S3 operation failed: HTTP 403 — Access denied. Check that your access key and secret key are correct.",
      "S3 operation failed: HTTP 403 — Access denied. Check that your access key and secret key are correct.",
    ],
    [
      "The endpoint URL has spaces before or after it. Remove them and try again.",
      "The endpoint URL has spaces before or after it. Remove them and try again.",
    ],
    [
      "S3 operation failed: Bucket is readable but not writable. Check your IAM permissions. (HTTP 403 — Access denied. Check that your access key and secret key are correct.)",
      "S3 operation failed: Bucket is readable but not writable. Check your IAM permissions. (HTTP 403 — Access denied. Check that your access key and secret key are correct.)",
    ],
    [
      "S3 operation failed: This storage service ignores create-only writes (If-None-Match), so file locks would not be exclusive. Use a service or version that supports conditional writes.",
      "S3 operation failed: This storage service ignores create-only writes (If-None-Match), so file locks would not be exclusive. Use a service or version that supports conditional writes.",
    ],
    // Each word of each rule, matched ignoring case.
    ["NoSuchBucket", kBucketAdvice],
    ["InvalidAccessKeyId", kKeyAdvice],
    ["SignatureDoesNotMatch", kKeyAdvice],
    ["HTTP 403 Forbidden", kKeyAdvice],
    ["getaddrinfo ENOTFOUND", kDnsAdvice],
    ["getaddrinfo EAI_AGAIN", kDnsAdvice],
    ["operation TIMEOUT", kTimeoutAdvice],
    ["SSL handshake failed", kTlsAdvice],
    // The first rule that matches wins.
    ["not found after the request timed out", kBucketAdvice],
    ["forbidden: dns", kKeyAdvice],
    ["dns lookup timed out", kDnsAdvice],
    ["timeout during ssl handshake", kTimeoutAdvice],
    ["tcp connect error: Connection timed out", kTimeoutAdvice],
  ])("%s", (message, shown) => {
    expect(friendlyTestError(message)).toBe(shown);
  });
});

describe("friendlyTestError with the values typed", () => {
  const typed = (endpoint: string, bucket: string) => ({ endpoint, bucket, accessKey: "AKIA", secretKey: "s", region: "auto" });
  it.each([
    // A host or bucket holding a rule's words is not read as the core's words.
    [
      "S3 operation failed: Connection failed: tcp connect error: Failed to connect to ssl-gateway.example port 443",
      typed("https://ssl-gateway.example", "b"),
      kNobodyAdvice,
    ],
    [
      "S3 operation failed: Connection failed: tcp connect error: Failed to connect to timeout.example port 9000",
      typed("http://timeout.example:9000", "b"),
      kNobodyAdvice,
    ],
    [
      "S3 operation failed: Connection failed: dns error: Could not resolve host: forbidden-not-found.example",
      typed("https://forbidden-not-found.example", "b"),
      kDnsAdvice,
    ],
    // Nothing else to go by: the message stands as the core wrote it, the typed words in it.
    [
      "Bucket dns-timeout-ssl is readable but not writable.",
      typed("https://s3.example", "dns-timeout-ssl"),
      "Bucket dns-timeout-ssl is readable but not writable.",
    ],
    // The core's own words still give their advice.
    [
      "S3 operation failed: HTTP 404 — Resource not found. The bucket or file may have been deleted.",
      typed("https://s3.example", "not-found"),
      kBucketAdvice,
    ],
  ])("%s", (message, values, shown) => {
    expect(friendlyTestError(message, values)).toBe(shown);
  });
});

describe("the storage step's field rules", () => {
  it("needs the first four values to hold more than white space; the region takes no part", () => {
    const full = { endpoint: "http://e", bucket: "b", accessKey: "a", secretKey: "s", region: "" };
    expect(storageComplete(full)).toBe(true);
    for (const key of ["endpoint", "bucket", "accessKey", "secretKey"] as const) {
      expect(storageComplete({ ...full, [key]: " \t\n" })).toBe(false);
    }
  });

  it.each([
    ["varn:abc", true],
    ["  \n varn:abc \n", true],
    ["varn:", true],
    ["VARN:abc", false],
    ["Varn:abc", false],
    ["code varn:abc", false],
    ["", false],
  ])("Apply for %j: %s", (code, offered) => {
    expect(inviteApplicable(code)).toBe(offered);
  });
});
