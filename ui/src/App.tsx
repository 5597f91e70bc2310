import { AuthProvider } from './frame/auth';
import { RootLayout } from './frame/RootLayout';
import { SignInModal } from './frame/SignInModal';
import { ThemeScope } from './frame/theme';
import { ContentTabs } from './news/ContentTabs';

// The page: the theme around the sign-in state, the sign-in modal and the frame with the content
// tabs in its left column.
export function App() {
  return (
    <ThemeScope>
      <AuthProvider>
        <SignInModal />
        <RootLayout>
          <ContentTabs />
        </RootLayout>
      </AuthProvider>
    </ThemeScope>
  );
}
