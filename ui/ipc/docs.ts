import { invoke } from "../core";
import type { Json } from "./json";

export type DocumentRecord = {
  id: string;
  title: string;
  file_name: string;
  pages: number;
  chars: number;
  outline: Json;
  created_at: number;
};

/** A run of a document's text, from one page to another. */
export type DocPassage = { page_start: number; page_end: number; text: string };

export const docCommands = {
  docCreate: (input: { [key: string]: Json }) =>
    invoke<DocumentRecord>("doc_create", { input }),
  docFilePut: (id: string, bytes: Uint8Array) =>
    invoke<null>("doc_file_put", bytes, { headers: { "x-doc-id": id } }),
  docFile: (id: string) => invoke<ArrayBuffer>("doc_file", { id }),
  docsList: () => invoke<DocumentRecord[]>("docs_list", {}),
  docGet: (id: string) => invoke<DocumentRecord | null>("doc_get", { id }),
  docRename: (id: string, title: string) =>
    invoke<null>("doc_rename", { id, title }),
  docDelete: (id: string) => invoke<null>("doc_delete", { id }),
  docPages: (id: string, from: number, to: number) =>
    invoke<DocPassage[]>("doc_pages", { id, from, to }),
  docSearch: (id: string, text: string, limit?: number) =>
    invoke<DocPassage[]>("doc_search", { id, text, limit: limit ?? 6 }),
};
