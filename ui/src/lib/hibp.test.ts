import { createHash } from "node:crypto";
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { breachCount, checkPassphraseBreached } from "./hibp";

const sha1 = (text: string) => createHash("sha1").update(text, "utf8").digest("hex").toUpperCase();

describe("breachCount", () => {
  const suffix = sha1("hunter22").slice(5);
  it.each([
    ["a listed suffix", `0018A45C4D1DEF81644B54AB7F969B88D65:1\n${suffix}:12345\n`, 12345],
    ["the first equal line", `${suffix}:3\n${suffix}:9`, 3],
    ["line ends of CR LF", `0018A45C4D1DEF81644B54AB7F969B88D65:1\r\n${suffix}:42\r\nFFFF:1\r\n`, 42],
    ["white space around both parts", `  ${suffix}\t:  7 \n`, 7],
    ["a padding line", `${suffix}:0`, 0],
    ["anything after a second colon", `${suffix}:8:junk`, 8],
    ["digits up to the first other character", `${suffix}:12abc`, 12],
    ["an empty count", `${suffix}:\n`, null],
    ["a count without digits", `${suffix}:many`, null],
    ["an equal line without a colon", `${suffix}\n`, 0],
    ["the suffix in small letters", `${suffix.toLowerCase()}:5`, 0],
    ["no equal line", "0018A45C4D1DEF81644B54AB7F969B88D65:1", 0],
    ["an empty body", "", 0],
  ])("%s", (_, body, count) => {
    expect(breachCount(body, suffix)).toBe(count);
  });
});

describe("checkPassphraseBreached against a range server", () => {
  let server: Server;
  let service: string;
  const requests: { url: string; headers: IncomingHttpHeaders }[] = [];
  let status = 200;
  let body = "";

  beforeAll(async () => {
    server = createServer((request, response) => {
      requests.push({ url: request.url ?? "", headers: request.headers });
      response.writeHead(status, { "Content-Type": "text/plain" });
      response.end(body);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    service = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

  const ask = async (passphrase: string) => {
    requests.length = 0;
    return checkPassphraseBreached(passphrase, service);
  };

  it("sends only the first five digits of the SHA-1 and the padding header", async () => {
    const passphrase = "correct horse ünïcødé 😀";
    const hash = sha1(passphrase);
    status = 200;
    body = `${hash.slice(5)}:12345\r\n`;
    expect(await ask(passphrase)).toBe(12345);
    expect(requests).toHaveLength(1);
    const [{ url, headers }] = requests;
    expect(url).toBe(`/range/${hash.slice(0, 5)}`);
    expect(headers["add-padding"]).toBe("true");
    expect(headers.cookie).toBeUndefined();
    expect(headers.authorization).toBeUndefined();
    const sent = JSON.stringify(requests);
    for (const secret of [passphrase, "correct", hash.slice(5, 15), hash.slice(5, 15).toLowerCase()]) {
      expect(sent).not.toContain(secret);
    }
  });

  it("answers 0 for a passphrase that is not listed", async () => {
    status = 200;
    body = "0018A45C4D1DEF81644B54AB7F969B88D65:3\n";
    expect(await ask("abcd")).toBe(0);
    expect(requests).toHaveLength(1); // four characters are asked about
  });

  it("asks nothing for fewer than four characters", async () => {
    expect(await ask("")).toBe(0);
    expect(await ask("abc")).toBe(0);
    expect(requests).toHaveLength(0);
  });

  it.each([429, 503, 404])("answers null for status %i", async (code) => {
    status = code;
    body = `${sha1("abcdefgh").slice(5)}:5`;
    expect(await ask("abcdefgh")).toBeNull();
  });

  it("answers null when nothing listens", async () => {
    expect(await checkPassphraseBreached("abcdefgh", "http://127.0.0.1:9")).toBeNull();
  });
});
