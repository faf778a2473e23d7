import { invoke, pluginCommand } from './bridge'

export async function getVersion(): Promise<string> {
  return invoke<string>(pluginCommand('app', 'version'))
}

export async function getName(): Promise<string> {
  return invoke<string>(pluginCommand('app', 'name'))
}

export async function getIdentifier(): Promise<string> {
  return invoke<string>(pluginCommand('app', 'identifier'))
}
