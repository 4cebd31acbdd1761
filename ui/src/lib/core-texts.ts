/**
 * The core's message templates, as the page reads them. A core text is read by its fixed words
 * alone: the whole text must be a template, with a name, folder, holder, path or the network
 * layer's reason standing only where the template has a `{}`. So what a member can put into a
 * slot (a file named "dns-zones.txt", a holder named "Bob has had the file checked out since …")
 * never changes which template a text is, nor where its slots begin and end beyond what the fixed
 * words around them allow.
 */

/** What a slot holds: member or system text shown as it stands, a time, an HTTP status. */
export type SlotKind = "text" | "time" | "status";

export type TemplateId =
  | "http"
  | "dns"
  | "connection_failed"
  | "keychain"
  | "race_lost"
  | "locked_since"
  | "name_taken"
  | "upload_name_taken"
  | "working_copy_missing"
  | "lock_broken_by"
  | "lock_taken"
  | "superseded"
  | "checked_in_lock_taken"
  | "unsaved_working_copy"
  | "other_working_copy"
  | "being_edited"
  | "file_not_found"
  | "linked_folder"
  | "reserved_name"
  | "checksum_mismatch"
  | "key_data_gone"
  | "saltless_workspace";

interface Template {
  id: TemplateId;
  /** The core's text with `{}` for each slot. */
  text: string;
  /** The kind of each slot in order; "text" where not given. */
  slots?: SlotKind[];
  /** It tells the user what to do: shown whole, until closed. */
  instructs?: boolean;
}

// The texts as the core writes them (its error and workflow headers). The leading words a text
// may carry in front ("S3 error: ", "S3 operation failed: ") are read apart, below.
export const kCoreTemplates: readonly Template[] = [
  { id: "http", text: "HTTP {} — {}", slots: ["status", "text"] },
  { id: "dns", text: "Connection failed: dns error: {}" },
  { id: "connection_failed", text: "Connection failed: {}" },
  { id: "keychain", text: "Keychain error: {}" },
  { id: "race_lost", text: "File is locked by {} (race condition)" },
  { id: "locked_since", text: "File is locked by {} since {}", slots: ["text", "time"] },
  { id: "upload_name_taken", text: "A file named '{}' already exists in {}. Rename it before uploading.", instructs: true },
  { id: "name_taken", text: "A file named '{}' already exists in {}" },
  {
    id: "working_copy_missing",
    text: "File not found at '{}'. Was it moved or deleted? Use 'Discard & Release' to release the lock without saving.",
    instructs: true,
  },
  {
    id: "lock_broken_by",
    text: "Your lock was broken by {}; {} has had the file checked out since {}. Your changes were not checked in and are still in your working copy.",
    slots: ["text", "text", "time"],
    instructs: true,
  },
  {
    id: "lock_taken",
    text: "Your lock was broken; {} has had the file checked out since {}. Your changes were not checked in and are still in your working copy.",
    slots: ["text", "time"],
    instructs: true,
  },
  {
    id: "superseded",
    text: "{} checked in version {} after your check-out; your changes were not checked in and are still in your working copy.",
    instructs: true,
  },
  {
    id: "checked_in_lock_taken",
    text: "Version {} was checked in, but your lock was broken meanwhile: {} has had the file checked out since {}, and that lock was left in place.",
    slots: ["text", "text", "time"],
    instructs: true,
  },
  {
    id: "unsaved_working_copy",
    text: "The file at '{}' has changes that were never checked in. Move or rename it, then check out again.",
    instructs: true,
  },
  {
    id: "other_working_copy",
    text: "The file at '{}' is the working copy of another file of that name, in {}. Move or rename it, then check out again.",
    instructs: true,
  },
  { id: "being_edited", text: "Cannot delete — file is being edited by {}" },
  { id: "file_not_found", text: "File not found: {}" },
  { id: "linked_folder", text: "The folder at '{}' is a symbolic link. Remove the link, then try again.", instructs: true },
  { id: "reserved_name", text: "Invalid file name: '{}' is reserved in the workspace folder" },
  { id: "checksum_mismatch", text: "Checksum mismatch for {}: the stored content is not the version the workspace lists" },
  {
    id: "key_data_gone",
    text: "This workspace's key data is gone from the bucket; nothing was written. A member who is still connected puts it back with their next change; only if the bucket was emptied on purpose, reconnect to start a new workspace there.",
    instructs: true,
  },
  {
    id: "saltless_workspace",
    text: "This bucket holds workspace data but no salt, so no passphrase can open it; nothing was written. Empty the bucket's .varnholt/ folder to start a new workspace there.",
    instructs: true,
  },
];

/** The words the core puts in front of a storage failure, outermost first. */
export const kS3ErrorLead = "S3 error: ";
const kLeads = [kS3ErrorLead, "S3 operation failed: "];

// An RFC 3339 time as the core writes one; a slot of another shape is no time slot.
const kTime = String.raw`\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:\d{2})`;
const kSlotPattern: Record<SlotKind, string> = { text: "([\\s\\S]+)", time: `(${kTime})`, status: "(\\d{3})" };

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

interface Compiled {
  template: Template;
  pattern: RegExp;
  kinds: SlotKind[];
  fixed: string[];
  fixedLength: number;
}

const kCompiled: Compiled[] = kCoreTemplates.map((template) => {
  const fixed = template.text.split("{}");
  const kinds = fixed.slice(1).map((_, i) => template.slots?.[i] ?? "text");
  // Anchored at both ends: the fixed words must be the whole text around the slots.
  const source = fixed.map((words, i) => escape(words) + (i < kinds.length ? kSlotPattern[kinds[i]!] : "")).join("");
  return { template, pattern: new RegExp(`^${source}$`), kinds, fixed, fixedLength: fixed.join("").length };
});

export type TextPart = { slot: null; text: string } | { slot: SlotKind; text: string };

export interface ReadText {
  /** The template the text is, or null: then it is shown as one text, as it stands. */
  id: TemplateId | null;
  instructs: boolean;
  /** The leading words read as such ("S3 error: S3 operation failed: "), or "". */
  lead: string;
  /** The leading words, fixed words and slots in order; joined, they are the text. */
  parts: TextPart[];
  /** The slots' texts, in order. */
  slots: string[];
}

function readWithLead(lead: TextPart[], rest: string): ReadText | null {
  // Of the templates the text fits, the one with the most fixed words: "Keychain error: {}"
  // fits any text that begins so, "{} checked in version {} …" one whose uploader is named so.
  let best: { compiled: Compiled; slots: string[] } | null = null;
  for (const compiled of kCompiled) {
    const match = compiled.pattern.exec(rest);
    if (match && (best === null || compiled.fixedLength > best.compiled.fixedLength)) best = { compiled, slots: match.slice(1) };
  }
  if (best === null) return null;
  const { compiled, slots } = best;
  const parts: TextPart[] = [...lead];
  compiled.fixed.forEach((words, i) => {
    if (words !== "") parts.push({ slot: null, text: words });
    if (i < compiled.kinds.length) parts.push({ slot: compiled.kinds[i]!, text: slots[i]! });
  });
  return { id: compiled.template.id, instructs: compiled.template.instructs ?? false, lead: lead.map((p) => p.text).join(""), parts, slots };
}

/** Reads a core text by its template. */
export function readCoreText(text: string): ReadText {
  // The whole text first: a template that begins with a slot takes a name that begins with the
  // leading words as that name.
  const lead: TextPart[] = [];
  let rest = text;
  const whole = readWithLead(lead, rest);
  if (whole) return whole;
  for (const words of kLeads) {
    if (!rest.startsWith(words)) continue;
    lead.push({ slot: null, text: words });
    rest = rest.slice(words.length);
    const read = readWithLead(lead, rest);
    if (read) return read;
  }
  const unread: TextPart[] = rest === "" ? [] : [{ slot: "text", text: rest }];
  return { id: null, instructs: false, lead: lead.map((p) => p.text).join(""), parts: [...lead, ...unread], slots: [] };
}
