/**
 * The storage services the set-up screen offers as chips, and the guess of a service from an
 * endpoint. A preset only seeds the endpoint and the region; it is never sent to the core.
 */
export type ProviderId = "tigris" | "b2" | "aws" | "minio" | "custom";

export interface Provider {
  id: ProviderId;
  name: string;
  /** The service's S3 endpoint; empty: none. */
  endpoint: string;
  region: string;
  /** The page behind the chip's "Sign up" link; empty: no link. */
  signup_url: string;
  free_tier?: string;
  recommended?: boolean;
}

/** In display order: the one recommended entry first, manual entry last. */
export const PROVIDERS: readonly Provider[] = Object.freeze([
  {
    id: "tigris",
    name: "Tigris",
    endpoint: "https://fly.storage.tigris.dev",
    region: "auto",
    signup_url: "https://www.tigrisdata.com",
    free_tier: "5 GB free, no credit card",
    recommended: true,
  },
  {
    id: "b2",
    name: "Backblaze B2",
    endpoint: "https://s3.us-east-005.backblazeb2.com",
    region: "us-east-005",
    signup_url: "https://www.backblaze.com/sign-up/cloud-storage",
    free_tier: "10 GB free",
  },
  {
    id: "aws",
    name: "Amazon S3",
    endpoint: "https://s3.us-east-1.amazonaws.com",
    region: "us-east-1",
    signup_url: "https://aws.amazon.com/s3/",
    free_tier: "5 GB free for 12 months",
  },
  {
    id: "minio",
    name: "Self-hosted MinIO",
    endpoint: "http://localhost:9000",
    region: "us-east-1",
    signup_url: "https://min.io/download",
    free_tier: "Open source",
  },
  {
    id: "custom",
    name: "Other S3-compatible",
    endpoint: "",
    region: "auto",
    signup_url: "",
  },
] satisfies Provider[]);

/** The recommended entry; its endpoint is also the endpoint field's placeholder. */
export const kRecommendedProvider: Provider = PROVIDERS.find((p) => p.recommended)!;

export function findProvider(id: string): Provider | undefined {
  return PROVIDERS.find((p) => p.id === id);
}

// First match wins; a self-hosted server's endpoint is never recognised as such.
const kEndpointWords: [word: string, id: ProviderId][] = [
  ["tigris", "tigris"],
  ["backblazeb2", "b2"],
  ["amazonaws", "aws"],
];

/** The service an endpoint text belongs to, by words anywhere in it, ignoring case. */
export function providerFromEndpoint(endpoint: string): ProviderId {
  const text = endpoint.toLowerCase();
  return kEndpointWords.find(([word]) => text.includes(word))?.[1] ?? "custom";
}
