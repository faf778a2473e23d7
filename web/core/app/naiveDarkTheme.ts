// Naive UI's dark theme (every component's dark variant), loaded only once the dark theme is in use.
export { darkTheme } from 'naive-ui'
