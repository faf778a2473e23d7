// The hotkey engine and push-to-talk. (Skeleton: lands with the hotkeys.)
export function useHotkeyActions(): void {}
