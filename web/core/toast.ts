// The one notification surface of the application (shown by the toaster in AppProvider).
export { toast } from 'vue-sonner'
