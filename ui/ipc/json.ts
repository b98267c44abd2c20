/** Any JSON value, as the back end reads and answers it. */
export type Json =
  null | boolean | number | string | Json[] | { [key: string]: Json };
