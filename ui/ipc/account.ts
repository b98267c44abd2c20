import { invoke } from "../core";

export type AccountRecord = {
  email: string;
  name?: string;
  models?: string[];
  offline?: boolean;
  [key: string]: unknown;
};

/** One computer signed in to the account. */
export type DeviceRecord = {
  id: string;
  device: string;
  current: boolean;
  used_at: number;
};

/** The server's reply to the device listing, passed on unchanged. */
export type DeviceList = { devices?: DeviceRecord[]; [key: string]: unknown };

export const accountCommands = {
  accountGet: () => invoke<AccountRecord | null>("account_get", {}),
  accountSignup: (email: string, password: string, terms: string) =>
    invoke<null>("account_signup", { email, password, terms }),
  accountForgot: (email: string) => invoke<null>("account_forgot", { email }),
  accountVerify: (email: string, code: string, password?: string | null) =>
    invoke<AccountRecord | null>("account_verify", {
      email,
      code,
      password: password ?? null,
    }),
  accountLogin: (email: string, password: string) =>
    invoke<AccountRecord | null>("account_login", { email, password }),
  accountChangePassword: (current: string, password: string) =>
    invoke<null>("account_change_password", { current, password }),
  accountSetName: (name: string) =>
    invoke<AccountRecord | null>("account_set_name", { name }),
  accountDevices: () => invoke<DeviceList>("account_devices", {}),
  accountRevokeDevice: (id: string) =>
    invoke<null>("account_revoke_device", { id }),
  accountDelete: (password: string) =>
    invoke<null>("account_delete", { password }),
  accountLogout: () => invoke<null>("account_logout", {}),
};
