import js from '@eslint/js'
import tseslint from 'typescript-eslint'
import pluginVue from 'eslint-plugin-vue'
import prettier from 'eslint-config-prettier'
import globals from 'globals'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

// Import boundaries. web/core is layered, lowest first; a layer imports only the layers below it:
//   config.ts, toast.ts, failureText.ts, bidi.ts, shell/, devices/  <  db/  <  session/  <  services/  <  realtime/  <  auth/
//   <  users/  <  media/  <  messaging/  <  contacts/  <  notifications/  <  chatRealtime/  <  calls/
//   <  hotkeys/
//   <  app/, pages/  <  router.ts, App.vue, main.ts
// The kit (ui/) imports nothing of the application, and core imports no feature area.
const FEATURES = ['messenger', 'communities', 'calls', 'settings']
const LAYERS = [
  ['config', 'toast', 'failureText', 'bidi', 'shell', 'devices'],
  ['db'],
  ['session'],
  ['services'],
  ['realtime'],
  ['auth'],
  ['users'],
  ['media'],
  ['messaging'],
  ['contacts'],
  ['notifications'],
  ['chatRealtime'],
  ['calls'],
  ['hotkeys'],
  ['app', 'pages'],
  ['router', 'App', 'main'],
]
const names = (list) => list.map((n) => n.replace(/[.]/g, '\\.')).join('|')
// core/calls (the call store) and the feature area calls/ share a name, so whether `../calls`
// leaves core is a question of the importing file's folder: the rule resolves the path.
const webRoot = path.dirname(fileURLToPath(import.meta.url))
const featureOfImport = (file, source) => {
  let target
  if (source.startsWith('@/')) target = path.join(webRoot, source.slice(2))
  else if (source.startsWith('.')) target = path.resolve(path.dirname(file), source)
  else return null
  const top = path.relative(webRoot, target).split(path.sep)[0]
  return FEATURES.includes(top) ? top : null
}
const boundaries = {
  rules: {
    'core-imports-no-feature': {
      meta: {
        type: 'problem',
        messages: {
          feature: 'core never imports a feature area ({{feature}}/): register a hook in core instead.',
        },
      },
      create(context) {
        const check = (node) => {
          const source = node.source
          if (!source || source.type !== 'Literal' || typeof source.value !== 'string') return
          const feature = featureOfImport(context.filename, source.value)
          if (feature) context.report({ node: source, messageId: 'feature', data: { feature } })
        }
        return {
          ImportDeclaration: check,
          ExportNamedDeclaration: check,
          ExportAllDeclaration: check,
          ImportExpression: check,
        }
      },
    },
  },
}
const coreBoundaryRule = {
  files: ['core/**/*.{ts,vue}'],
  ignores: ['**/*.test.ts'],
  plugins: { boundaries },
  rules: { 'boundaries/core-imports-no-feature': 'error' },
}
const ROOT_FILES = ['config', 'toast', 'failureText', 'bidi', 'router', 'App', 'main']
// The patterns that keep layer `i` below the layers above it.
function layerPatterns(i, prefix) {
  const layer = LAYERS[i]
  const above = LAYERS.slice(i + 1).flat()
  const patterns = []
  if (above.length) {
    patterns.push({
      regex: `^(?:${prefix}|@/core/)(?:${names(above)})(?:[/.]|$)`,
      caseSensitive: true,
      message: `${layer.join(', ')} may not import a higher layer (${above.join(', ')}): see the order in eslint.config.js.`,
    })
  }
  return patterns
}
const FOLDER_PREFIX = '(?:\\.\\./)+'
const layerRules = LAYERS.flatMap((layer, i) => {
  // A file at the root of core names the others `./x`; a file in a folder names them `../x`.
  const blocks = [
    { files: layer.filter((n) => ROOT_FILES.includes(n)).map((n) => `core/${n}.{ts,vue}`), prefix: '\\./' },
    {
      files: layer.filter((n) => !ROOT_FILES.includes(n)).map((n) => `core/${n}/**/*.{ts,vue}`),
      prefix: FOLDER_PREFIX,
    },
  ]
  return blocks
    .filter((b) => b.files.length)
    .map(({ files, prefix }) => ({
      files,
      ignores: ['**/*.test.ts'],
      rules: { 'no-restricted-imports': ['error', { patterns: layerPatterns(i, prefix) }] },
    }))
})
// Inside the call store the reset, the room and the share stand in this order: the reset owns the
// call's end and the others register with it, the share uses the room. (The layer's own patterns
// are repeated: a later block replaces the rule's options.)
const CALL_ORDER = ['callReset', 'room', 'screenShare']
const callsLayer = LAYERS.findIndex((l) => l.includes('calls'))
const callOrderRules = CALL_ORDER.slice(0, -1).map((name, i) => ({
  files: [`core/calls/${name}.ts`],
  rules: {
    'no-restricted-imports': [
      'error',
      {
        patterns: [
          ...layerPatterns(callsLayer, FOLDER_PREFIX),
          {
            regex: `^\\./(?:${names(CALL_ORDER.slice(i + 1))})$`,
            caseSensitive: true,
            message: `${name} may not import ${CALL_ORDER.slice(i + 1).join(' or ')}: register with the call's reset instead.`,
          },
        ],
      },
    ],
  },
}))
const kitRule = {
  files: ['ui/**/*.{ts,vue}'],
  ignores: ['**/*.test.ts'],
  rules: {
    'no-restricted-imports': [
      'error',
      {
        patterns: [
          {
            regex: `^(?:(?:\\.\\./)+|@/)(?:core|${names(FEATURES)})(?:/|$)`,
            message: 'the UI kit imports nothing of the application.',
            caseSensitive: true,
          },
        ],
      },
    ],
  },
}

export default tseslint.config(
  {
    ignores: [
      'node_modules/**',
      'test-results/**',
      'playwright-report/**',
      'e2e/.dist/**',
      'bench/.thread-dist/**',
      'bench/.stickers-dist/**',
      'bench/.calls-dist/**',
      'bench/.settings-dist/**',
      'bench/.crowd-dist/**',
    ],
  },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      'vue/multi-word-component-names': 'off',
      // optional kit props are meant to be undefined when not given (data-variant stays absent)
      'vue/require-default-prop': 'off',
    },
  },
  ...layerRules.filter((block) => block.rules['no-restricted-imports'][1].patterns.length),
  ...callOrderRules,
  coreBoundaryRule,
  kitRule,
  prettier,
)
