export declare const CHROMIUM: string
export declare const BASE_ARGS: string[]
export declare const INSECURE_HOST: string
export declare const INSECURE_HOST_ARGS: string[]
export declare function speechWav(text: string, options?: { speed?: number; wordGap?: number }): string
export declare function mediaArgs(speech?: string): string[]
