/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_KAVRO_DEV_SERVICE_URL?: string
  readonly VITE_AUTH_SERVICE_BASE_URL?: string
  readonly VITE_CHAT_SERVICE_BASE_URL?: string
  readonly VITE_CHAT_WS_BASE_URL?: string
  readonly VITE_COMMUNITY_SERVICE_BASE_URL?: string
  readonly VITE_PUBLIC_WEB_ORIGIN?: string
  readonly VITE_PUBLIC_SITE_ORIGIN?: string
  readonly VITE_CONNECTIVITY_PROBE_SITES?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}

/** The program's version from its built-in configuration (vite.config.ts). */
declare const __KAVRO_VERSION__: string

/** The version of the class merger (tailwind-merge) the build holds (vite.config.ts). */
declare const __KAVRO_CLASS_MERGER__: string
