import { describe, expect, it } from "vitest";
import { kRecommendedProvider, PROVIDERS, providerFromEndpoint } from "./providers";

describe("the provider catalogue", () => {
  it("offers the five services in order, one recommended and first, manual entry last", () => {
    expect(PROVIDERS.map((p) => [p.id, p.name, p.region, p.free_tier ?? null])).toEqual([
      ["tigris", "Tigris", "auto", "5 GB free, no credit card"],
      ["b2", "Backblaze B2", "us-east-005", "10 GB free"],
      ["aws", "Amazon S3", "us-east-1", "5 GB free for 12 months"],
      ["minio", "Self-hosted MinIO", "us-east-1", "Open source"],
      ["custom", "Other S3-compatible", "auto", null],
    ]);
    expect(PROVIDERS.filter((p) => p.recommended)).toEqual([PROVIDERS[0]]);
    expect(kRecommendedProvider).toBe(PROVIDERS[0]);
    expect(PROVIDERS[4]).toMatchObject({ endpoint: "", signup_url: "" });
    expect(PROVIDERS.find((p) => p.id === "minio")!.endpoint).toBe("http://localhost:9000");
    for (const p of PROVIDERS.slice(0, 3)) {
      expect(p.endpoint).toMatch(/^https:\/\//);
      // Each service's own endpoint is recognised as that service.
      expect(providerFromEndpoint(p.endpoint)).toBe(p.id);
    }
    for (const p of PROVIDERS.slice(0, 4)) expect(p.signup_url).toMatch(/^https:\/\//);
  });

  it.each([
    ["https://fly.storage.tigris.dev", "tigris"],
    ["HTTPS://FLY.STORAGE.TIGRIS.DEV", "tigris"],
    ["https://s3.eu-central-003.backblazeb2.com", "b2"],
    ["https://s3.eu-west-2.amazonaws.com", "aws"],
    // The first word in order wins, wherever it stands.
    ["https://s3.amazonaws.com/?via=tigris", "tigris"],
    ["https://backblazeb2.example/amazonaws", "b2"],
    // A self-hosted server is never "minio".
    ["http://localhost:9000", "custom"],
    ["https://minio.example.org", "custom"],
    ["h", "custom"],
  ])("%s is %s", (endpoint, id) => {
    expect(providerFromEndpoint(endpoint)).toBe(id);
  });
});
