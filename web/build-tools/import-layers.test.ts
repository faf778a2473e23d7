// @vitest-environment node
import { ESLint } from 'eslint'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const cwd = fileURLToPath(new URL('..', import.meta.url))
const eslint = new ESLint({ cwd })

/** The import-boundary messages for `code` as if it were the file `path` of the web app. */
async function boundaryErrors(path: string, code: string): Promise<number> {
  const [result] = await eslint.lintText(code, { filePath: `${cwd}/${path}` })
  const rules = ['no-restricted-imports', 'boundaries/core-imports-no-feature']
  return result.messages.filter((m) => rules.includes(m.ruleId ?? '')).length
}

describe('import boundaries', () => {
  it.each([
    // a lower layer reaching up
    ['core/session/x.ts', "import '../auth/clearAuthState'", 1],
    ['core/services/x.ts', "import { router } from '../router'", 1],
    ['core/realtime/x.ts', "import type { A } from '@/core/auth/authApi'", 1],
    ['core/db/x.ts', "import '../session/tokens'", 1],
    ['core/shell/x.ts', "import '../db/db'", 1],
    ['core/auth/x.ts', "import '../app/theme'", 1],
    ['core/config.ts', "import './db/db'", 1],
    // core reaching a feature area, the kit reaching the application
    ['core/app/x.ts', "import '../../messenger/store'", 1],
    ['core/main.ts', "import '@/communities/x'", 1],
    // core/calls is a layer of core, calls/ a feature area: the folder decides
    ['core/hotkeys/x.ts', "import '../../calls/registerViews'", 1],
    ['core/main.ts', "import './calls/index'\nexport * from '../calls/x'", 1],
    ['core/hotkeys/x.ts', "import '../calls'\nimport '@/core/calls/room'", 0],
    ['ui/button/x.ts', "import '../../core/toast'", 1],
    // allowed: downwards, within a folder, packages, tests
    ['core/auth/x.ts', "import '../session/tokens'\nimport '../db/db'\nimport './authApi'", 0],
    ['core/shell/x.ts', "import './app'", 0],
    ['core/pages/x.ts', "import '../app/theme'\nimport 'vue-router'", 0],
    ['core/main.ts', "import './router'\nimport './auth/clearAuthState'", 0],
    ['core/session/x.test.ts', "import '../auth/clearAuthState'", 0],
    ['messenger/x.ts', "import '@/core/auth/authApi'", 0],
  ])('%s: %s', async (path, code, errors) => {
    expect(await boundaryErrors(path, `${code}\n`)).toBe(errors)
  })
})
